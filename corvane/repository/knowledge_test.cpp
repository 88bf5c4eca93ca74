/*
 * Tests the knowledge repository against a real database: scoped vector search, stored counters,
 * soft and hard deletion, document claims and case studies. The fixture writes chunks whose
 * vectors lie at known angles, so a chunk id such as "own:11" tells both its base and its rank,
 * and the small tests can spell out the expected order. The two larger tests use random clusters
 * instead and compare the search with an exact ranking worked out beside it. They also read the
 * scan counter of the vector index, because a right answer from a full scan would say nothing
 * about the index.
 */
#include "corvane/repository/knowledge.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "corvane/knowledge/chunker.h"
#include "corvane/knowledge/clean_text.h"
#include "corvane/repository/repository_test.h"

namespace loom::corvane::repository {
namespace {

using model::KnowledgeBase;
using model::KnowledgeChunk;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A unit vector whose distance from Direction(0) grows with `step`, up to 31.
Embedding Direction(int step) {
  // The angle is 0.1 * step radians, so the cosine distance from Direction(0) is 1 - cos(0.1 *
  // step): about 0.005 for step 1 and 0.55 for step 11. At step 32 the angle passes pi and the
  // distance starts to shrink again, which would break the order that the tests rely on.
  Embedding vector(1024);
  vector[0] = std::cos(0.1f * static_cast<float>(step));
  vector[1] = std::sin(0.1f * static_cast<float>(step));
  return vector;
}

// Shares one repository over the fixture's database. The helpers use ASSERT_OK, which leaves only
// the helper on failure, so a test goes on after a helper has failed.
class KnowledgeTest : public RepositoryTest {
 protected:
  // Adds the base with one document of the same id, whose chunks are named "<base>:<step>".
  void AddBase(KnowledgeBase base, std::initializer_list<int> steps = {}) {
    // The base is taken by value, so the default company is filled in here and not in the caller's
    // copy.
    if (base.company_id.empty()) base.company_id = "acme";
    ASSERT_OK(store_.CreateKnowledgeBase(ctx_, base));
    // Every document gets the same md5, so a lookup by md5 can tell two documents apart by their
    // base alone.
    model::KnowledgeDocument document{.doc_id = base.kb_id, .kb_id = base.kb_id, .md5 = "same"};
    ASSERT_OK(store_.CreateDocument(ctx_, document));
    for (const int step : steps) {
      // The step serves as id suffix, chunk index and angle at once: step 11 of "own" becomes
      // "own:11". Writing these rows leaves the base's stored counters at 0, which the counter
      // tests use as ready-made drift.
      KnowledgeChunk chunk{.chunk_id = fmt::format("{}:{}", base.kb_id, step),
                           .kb_id = base.kb_id,
                           .company_id = base.company_id,
                           .doc_id = base.kb_id,
                           .chunk_index = step};
      ASSERT_OK(store_.CreateChunkWithVector(ctx_, chunk, Direction(step)));
    }
  }

  // Bases that a search for project 7 must not return hold a chunk at step 1, nearer to
  // Direction(0) than any chunk it may return. A leak would therefore come first in the hits
  // rather than be cut off by the limit. Steps are also listed out of order, so insertion order
  // cannot pass for order by distance.
  void AddCompany() {
    AddBase({.kb_id = "own", .project_id = "7"}, {13, 11, 12, 14});
    AddBase({.kb_id = "shared", .is_shared = true}, {7, 5, 6});
    AddBase({.kb_id = "private"}, {4});
    AddBase({.kb_id = "sibling", .project_id = "8", .is_shared = true}, {1});
    AddBase({.kb_id = "rival", .company_id = "other", .is_shared = true}, {1});
    AddBase({.kb_id = "archived", .project_id = "7", .status = "archived"}, {1});
    AddBase({.kb_id = "deleted", .project_id = "7"}, {1});
    // Deleted after its chunk is written, so the base is gone while its chunk was stored like the
    // others.
    ASSERT_OK(store_.DeleteKnowledgeBase(ctx_, "deleted"));
  }

  std::vector<std::string> Search(const std::string& project_id, int64_t top_k, double ratio) {
    return Each(
        MUST(store_.SearchProjectFirst(ctx_, Direction(0), {"acme", project_id}, top_k, ratio)),
        &SearchResult::chunk_id);
  }

  // Reads the counters stored in the base's row, not a count of live rows, so drift between the
  // two stays visible.
  std::pair<int64_t, int64_t> DocsAndChunks(std::string_view kb_id) {
    const KnowledgeBase base = MUST(store_.GetKnowledgeBase(ctx_, kb_id));
    return {base.doc_count, base.chunk_count};
  }

  const KnowledgeRepository store_{db_};
};

TEST(VectorText, DropsTrailingZeros) {
  // At most six decimals are kept: 0.1234567 rounds to 0.123457, and 1e-7 rounds to 0. A tiny
  // negative number keeps its sign as "-0".
  EXPECT_EQ(VectorText(Embedding{0.5f, 2, 100, 1e-7f, -1e-7f, 0.1234567f}),
            "[0.5,2,100,0,-0,0.123457]");
}

TEST_F(KnowledgeTest, ListsTheBasesThatAScopeSees) {
  AddCompany();
  const auto visible = [&](const std::string& project_id) {
    return Each(MUST(store_.ListKnowledgeBases(ctx_, {"acme", project_id})), &KnowledgeBase::kb_id);
  };
  // Newest first, the reverse of the order in AddCompany. An archived base is still listed, though
  // searches skip it, and "sibling" stays hidden although it is shared, because it belongs to
  // project 8.
  EXPECT_THAT(visible("7"), ElementsAre("archived", "shared", "own"));
  // An empty project id sees the company's bases that have no project, shared or not.
  EXPECT_THAT(visible(""), ElementsAre("private", "shared"));
}

TEST_F(KnowledgeTest, SearchesTheProjectFirstThenSharedBases) {
  AddCompany();
  // With 0.7 the project gets 3 of the 5 places (3.5 rounded down) and the shared bases get 2, so
  // "own:14" is left out. Ratios of 0 and 1.5 give the same split, so they are not clamped:
  // clamping 1.5 to 1 would let "own:14" in.
  for (const double ratio : {0.7, 0.0, 1.5}) {
    EXPECT_THAT(Search("7", 5, ratio),
                ElementsAre("own:11", "own:12", "own:13", "shared:5", "shared:6"));
  }
  // A tenth of one place rounds down to none, yet the project still gets one, even though
  // "shared:5" is nearer.
  EXPECT_THAT(Search("7", 1, 0.1), ElementsAre("own:11"));
  // Project 9 has no bases of its own, and a limit of 0 does not mean an empty result.
  EXPECT_THAT(Search("9", 0, 0.7), ElementsAre("shared:5", "shared:6"));
  // With two places, 1.4 rounds down to 1 for the company's own base without a project, and one is
  // left for the shared base.
  EXPECT_THAT(Search("", 2, 0.7), ElementsAre("private:4", "shared:5"));

  // This search takes base ids and no company, so a base of another company is found when it is
  // named. Deleted and archived bases yield nothing even when named.
  const auto hits =
      MUST(store_.SearchSimple(ctx_, Direction(0), {"rival", "deleted", "archived"}, 5));
  ASSERT_THAT(Each(hits, &SearchResult::chunk_id), ElementsAre("rival:1"));
  // The score is the cosine similarity, higher for nearer chunks, and not the distance: step 1
  // scores cos(0.1), about 0.995.
  EXPECT_NEAR(hits[0].score, std::cos(0.1), 1e-5);
  // A missing query vector and an empty list of bases both give an empty result, not an error.
  EXPECT_THAT(MUST(store_.SearchSimple(ctx_, {}, {"own"}, 5)), IsEmpty());
  EXPECT_THAT(MUST(store_.SearchSimple(ctx_, Direction(0), {}, 5)), IsEmpty());
}

// The search tunes the planner and the index scan for its own transaction only: the connection
// goes back to the pool with the settings that every other statement expects.
TEST_F(KnowledgeTest, LeavesItsConnectionWithTheDefaultSettings) {
  // With a single connection in the pool, the settings are read on the very connection that the
  // search has used. With more, the query could land on one that the search never touched.
  const test::EngineDatabase single{{.pool = {.max_open = 1}, .clock = &clock_}};
  const KnowledgeRepository store(single);
  // The second argument of current_setting turns an unknown name into NULL, shown as 'unset'. The
  // hnsw settings are unknown to a session until the vector library is loaded, so they are read
  // after a search.
  const auto settings = [&] {
    return MUST(single.Scan<std::string>(
        ctx_,
        "SELECT COALESCE(current_setting(name, true), 'unset') FROM unnest(ARRAY["
        "'hnsw.iterative_scan', 'hnsw.ef_search', 'cpu_operator_cost', 'random_page_cost', "
        "'enable_indexscan']) name"));
  };
  ASSERT_OK(store.SearchSimple(ctx_, Direction(0), {"own"}, 5));
  EXPECT_THAT(settings(), ElementsAre("off", "40", "0.0025", "4", "on"));
  ASSERT_OK(store.SearchProjectFirst(ctx_, Direction(0), {"acme", "7"}, 5, 0.7));
  ASSERT_OK(store.SearchCaseStudies(ctx_, Direction(0), {"acme", "7"}, 3));
  EXPECT_THAT(settings(), ElementsAre("off", "40", "0.0025", "4", "on"));
}

// Four clusters of chunks in bases of several scopes, one of them rare, and a query that falls
// into one of the clusters: every search, made through the vector index however small its scope,
// returns the chunks that are truly nearest within its scope, nearest first.
TEST_F(KnowledgeTest, FindsTheTrueNearestChunksOfAClusteredSetThroughTheIndex) {
  // The fixed seed gives the same vectors on each run, so a failure can be repeated.
  std::mt19937 random(33);
  std::normal_distribution<float> normal;
  // With three decimals a vector's text form is exact, so the database sees what this test sees.
  const auto near = [&](const Embedding& centre) {
    // Noise of the same spread as the centres themselves is added to each component. Two vectors
    // of one cluster then have a cosine distance near 0.5, and vectors of different clusters one
    // near 1.
    Embedding vector = centre;
    for (float& component : vector)
      component = std::round((component + normal(random)) * 1000) / 1000;
    return vector;
  };
  std::vector<Embedding> centres(4, Embedding(1024));
  // The centres start as zeros, so adding noise makes each a random point of its own.
  for (Embedding& centre : centres) centre = near(centre);

  std::map<std::string, Embedding> stored;  // by chunk id
  const auto add = [&](KnowledgeBase base, int count) {
    AddBase(base);
    std::vector<KnowledgeChunk> chunks;
    std::vector<Embedding> vectors;
    for (int i = 0; i < count; ++i) {
      // AddBase fills in the default company in its own copy of the base, so the same default is
      // repeated for the chunks.
      chunks.push_back({.chunk_id = fmt::format("{}:{}", base.kb_id, i),
                        .kb_id = base.kb_id,
                        .company_id = base.company_id.empty() ? "acme" : base.company_id,
                        .doc_id = base.kb_id,
                        .chunk_index = i});
      // Chunks go round the four clusters in turn, so each base has some in every cluster. The
      // eight of "rare" put two into each, and only "rare:1" and "rare:5" share the cluster of the
      // query.
      vectors.push_back(near(centres[i % centres.size()]));
      stored[chunks.back().chunk_id] = vectors.back();
    }
    ASSERT_OK(store_.BatchCreateChunksWithVector(ctx_, chunks, vectors));
  };
  add({.kb_id = "own", .project_id = "7"}, 150);
  add({.kb_id = "shared", .is_shared = true}, 150);
  add({.kb_id = "rival", .company_id = "other", .is_shared = true}, 150);
  add({.kb_id = "rare", .project_id = "8"}, 8);
  const Embedding query = near(centres[1]);

  // Ranks the stored vectors by exact cosine distance, as the reference for the index. Bases are
  // matched by the start of the chunk id, which works as long as no base id here is the beginning
  // of another.
  const auto nearest = [&](std::initializer_list<std::string_view> kb_ids, size_t count) {
    std::vector<std::pair<double, std::string>> ranked;
    for (const auto& [chunk_id, vector] : stored) {
      if (std::ranges::none_of(kb_ids, [&](auto kb_id) { return chunk_id.starts_with(kb_id); })) {
        continue;
      }
      // Summed in double, so that rounding over 1024 products does not swap chunks whose distances
      // are close.
      double dot = 0, left = 0, right = 0;
      for (size_t i = 0; i < vector.size(); ++i) {
        dot += double{vector[i]} * query[i];
        left += double{vector[i]} * vector[i];
        right += double{query[i]} * query[i];
      }
      ranked.emplace_back(1 - dot / std::sqrt(left * right), chunk_id);
    }
    std::ranges::sort(ranked);
    std::vector<std::string> ids;
    for (size_t i = 0; i < std::min(count, ranked.size()); ++i) ids.push_back(ranked[i].second);
    return ids;
  };
  // The project's hits precede the shared ones whatever their distances, so the two rankings are
  // appended and not merged.
  const auto joined = [](std::vector<std::string> first, const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
  };
  using Search = std::function<Result<std::vector<SearchResult>>(const KnowledgeRepository&)>;
  // Runs a search on a repository bound to one transaction, where both the planner setting and the
  // scan counter apply. Turning sorts off steers the planner to the index, which yields rows
  // already in order, and the bound of 0 keeps small scopes from being read whole.
  const auto through_index = [&](const Search& search) {
    return MUST(
        db_.Transaction(ctx_, [&](const db::Database& tx) -> Result<std::vector<std::string>> {
          TRY(tx.Exec(ctx_, "SET LOCAL enable_sort = off"));
          const auto hits = TRY(search(KnowledgeRepository(tx, 0)));
          const auto scans = TRY(tx.ScanOne<int64_t>(
              ctx_,
              "SELECT pg_stat_get_xact_numscans('knowledge_chunks_embedding_idx'::regclass)"));
          // Without an index scan the hits would come from an exact read and match anyway, so the
          // test would pass without showing anything about the index.
          if (scans == 0) return Errorf("the search did not read the index");
          return Each(hits, &SearchResult::chunk_id);
        }));
  };

  // Five places at 0.7 split into 3 and 2, as in the smaller test above.
  EXPECT_EQ(through_index([&](auto& store) {
              return store.SearchProjectFirst(ctx_, query, {"acme", "7"}, 5, 0.7);
            }),
            joined(nearest({"own"}, 3), nearest({"shared"}, 2)));
  // Eight chunks among 458: more than the index hands out at once are passed over to find them.
  EXPECT_EQ(through_index([&](auto& store) {
              return store.SearchProjectFirst(ctx_, query, {"acme", "8"}, 10, 0.7);
            }),
            joined(nearest({"rare"}, 7), nearest({"shared"}, 3)));
  // Bases named together are ranked as one list, so chunks of "rare" and "rival" may alternate.
  EXPECT_EQ(through_index([&](auto& store) {
              return store.SearchSimple(ctx_, query, {"rare", "rival"}, 10);
            }),
            nearest({"rare", "rival"}, 10));
  EXPECT_EQ(
      through_index([&](auto& store) { return store.SearchSimple(ctx_, query, {"rare"}, 5); }),
      nearest({"rare"}, 5));
}

// A base of a few thousand chunks on topics of its own, beside a larger one on others, searched
// with a question on the larger one's topics: the chunks it returns are those that an exact scan
// of its scope finds, nearest first, although their distances differ little. So they are when the
// base is a small share of the index but more than is always read whole.
TEST_F(KnowledgeTest, FindsTheNearestChunksOfASmallBaseOnOtherTopics) {
  AddBase({.kb_id = "large", .project_id = "7"});
  AddBase({.kb_id = "small", .project_id = "8"});
  // The definition is saved before the index is dropped, so that the same index, under the same
  // name, can be built again from it.
  const std::string index = MUST(db_.ScanOne<std::string>(
      ctx_, "SELECT indexdef FROM pg_indexes WHERE indexname = 'knowledge_chunks_embedding_idx'"));
  // Each chunk is a centre plus as much noise again, and so is each question; the index is built
  // once the chunks are written.
  const auto written = db_.Transaction(ctx_, [&](const db::Database& tx) -> Result<void> {
    // The statements share one transaction because setseed acts on the session's random(), and SET
    // LOCAL must still hold when the index is built. The conditions "c >= 0", "n > 0" look idle
    // but tie each subquery to its outer row: without them the database could compute one random
    // array and give it to all rows. Centres 0 to 3 belong to the large base, 4 and 5 to the small
    // one, and questions are drawn from 0 to 3 only.
    for (const std::string_view statement :
         {"SELECT setseed(0.33)",
          R"(CREATE TABLE centres AS
                  SELECT c, (SELECT array_agg(random()::real - 0.5) FROM generate_series(1, 1024)
                             WHERE c >= 0)::vector v
                  FROM generate_series(0, 5) c)",
          "DROP INDEX knowledge_chunks_embedding_idx",
          R"(INSERT INTO knowledge_chunks (chunk_id, kb_id, company_id, project_id, doc_id,
                                              chunk_index, content, created_at, updated_at,
                                              embedding)
                  SELECT kb_id || ':' || n, kb_id, 'acme', project_id, kb_id, n, '', now(), now(),
                         centre.v + (SELECT array_agg(random()::real - 0.5)
                                     FROM generate_series(1, 1024) WHERE n > 0)::vector
                  FROM (SELECT 'large' kb_id, '7' project_id, n, n % 4 c
                        FROM generate_series(1, 12000) n
                        UNION ALL
                        SELECT 'small', '8', n, 4 + n % 2 FROM generate_series(1, 2500) n) chunk
                  JOIN centres centre USING (c))",
          R"(CREATE TABLE questions AS
                  SELECT c, (v + (SELECT array_agg(random()::real - 0.5)
                                  FROM generate_series(1, 1024) WHERE c >= 0)::vector)::text v
                  FROM centres WHERE c < 4)",
          "SET LOCAL maintenance_work_mem = '256MB'"}) {
      TRY(tx.Exec(ctx_, statement));
    }
    TRY(tx.Exec(ctx_, index));
    return {};
  });
  ASSERT_OK(written);
  // The search judges the size of a base from the statistics, so they must reflect the rows just
  // written.
  ASSERT_OK(db_.Exec(ctx_, "ANALYZE knowledge_chunks, knowledge_bases"));

  const auto questions = MUST(db_.Scan<std::string>(ctx_, "SELECT v FROM questions ORDER BY c"));
  // An empty list would let the loop below pass without checking anything, and front() further
  // down needs an element.
  ASSERT_EQ(questions.size(), 4u);
  // The database writes a vector as "[a,b,...]", so the first and last characters are dropped
  // before splitting.
  const auto parsed = [](std::string_view text) {
    Embedding query;
    for (const auto& part : Split(text.substr(1, text.size() - 2), ",")) {
      query.push_back(std::stof(std::string(part)));
    }
    return query;
  };
  // Adding 0 to the distance makes the sort expression differ from the one the index can serve, so
  // the database has to compare every live chunk of the base. That makes the result exact.
  const auto nearest = [&](std::string_view kb_id, const Embedding& query) {
    return MUST(db_.Scan<std::string>(ctx_,
                                      "SELECT chunk_id FROM knowledge_chunks WHERE kb_id = ? "
                                      "AND deleted_at IS NULL "
                                      "ORDER BY (embedding <=> ?) + 0 LIMIT 5",
                                      kb_id, VectorValue(query)));
  };
  // Searched with a bound of 1,000 rows always read whole: the hits, and whether the index was
  // read.
  const auto bounded = [&](std::string_view kb_id, const Embedding& query) {
    return MUST(db_.Transaction(
        ctx_, [&](const db::Database& tx) -> Result<std::pair<std::vector<std::string>, bool>> {
          // The count may hold scans of earlier transactions that are not yet reported.
          const auto scans = [&] {
            return tx.ScanOne<int64_t>(
                ctx_,
                "SELECT pg_stat_get_xact_numscans('knowledge_chunks_embedding_idx'::regclass)");
          };
          const int64_t before = TRY(scans());
          const auto hits = TRY(
              KnowledgeRepository(tx, 1'000).SearchSimple(ctx_, query, {std::string(kb_id)}, 5));
          return std::pair{Each(hits, &SearchResult::chunk_id), TRY(scans()) > before};
        }));
  };
  for (const std::string& text : questions) {
    const Embedding query = parsed(text);
    const auto exact = nearest("small", query);
    EXPECT_EQ(Each(MUST(store_.SearchSimple(ctx_, query, {"small"}, 5)), &SearchResult::chunk_id),
              exact);
    // A ratio of 1.0 gives all five places to the project, so the result must equal that of the
    // simple search.
    EXPECT_EQ(Each(MUST(store_.SearchProjectFirst(ctx_, query, {"acme", "8"}, 5, 1.0)),
                   &SearchResult::chunk_id),
              exact);
    // Above the bound, the small base, a sixth of the index, is still read whole; the large one
    // goes through the index.
    EXPECT_EQ(bounded("small", query), std::pair(exact, false));
    // Only the use of the index is checked here, not the hits, since an index scan of this kind is
    // approximate.
    EXPECT_TRUE(bounded("large", query).second);
  }

  // The statistics still count the large base whole once most of it is deleted; the rows written
  // since tell the search to count it, and what is left of it is read whole.
  ASSERT_OK(db_.Transaction(ctx_, [&](const db::Database& tx) -> Result<void> {
    // Row counts of a transaction may otherwise be reported with a delay, and the search below
    // could miss that the table has changed.
    TRY(tx.Exec(ctx_, "SELECT pg_stat_force_next_flush()"));
    // Indexes run from 1 to 12000, so 900 live chunks remain, just under the bound of 1,000.
    TRY(tx.Exec(ctx_,
                "UPDATE knowledge_chunks SET deleted_at = now() "
                "WHERE kb_id = 'large' AND chunk_index > 900"));
    return {};
  }));
  const Embedding query = parsed(questions.front());
  EXPECT_EQ(bounded("large", query), std::pair(nearest("large", query), false));
}

TEST_F(KnowledgeTest, StoresAChineseTextAsChunksAllOrNothing) {
  AddBase({.kb_id = "kb"});
  std::vector<KnowledgeChunk> chunks;
  // The byte order mark and the Windows line ends give the cleaning something to do. The body is
  // 120 sentences of 7 characters, 840 characters in 2,520 bytes, so a cut at an arbitrary byte
  // could split a character.
  const std::string text =
      knowledge::CleanText("\uFEFF标题\r\n\r\n" + Repeat("知识库的正文。", 120));
  for (const auto& piece : knowledge::SplitIntoChunks(text)) {
    chunks.push_back(
        {.kb_id = "kb", .doc_id = "kb", .chunk_index = piece.index, .content = piece.content});
  }
  ASSERT_EQ(chunks.size(), 3u);

  // The failing call gets a copy, so the second attempt starts from chunks that no call has
  // touched.
  auto doomed = chunks;
  EXPECT_THAT(
      test::ErrorText(store_.BatchCreateChunksWithVector(ctx_, doomed, {Direction(0), {1, 2}})),
      StartsWith("update embedding for chunk 1: "));
  // Chunk 0 had a valid vector and the failure came at chunk 1, whose vector has 2 components
  // instead of 1024. A count of 0 shows that nothing of the batch was kept.
  EXPECT_EQ(MUST(store_.CountLiveChunksByDoc(ctx_, "kb")), 0);

  // Fewer vectors than chunks is accepted: the third chunk is stored and counted without one.
  ASSERT_OK(store_.BatchCreateChunksWithVector(ctx_, chunks, {Direction(0), Direction(1)}));
  EXPECT_EQ(MUST(store_.CountLiveChunksByDoc(ctx_, "kb")), 3);
  const auto hits = MUST(store_.SearchSimple(ctx_, Direction(1), {"kb"}, 5));
  ASSERT_GE(hits.size(), 2u);
  EXPECT_EQ(hits[0].content, chunks[1].content);
  EXPECT_TRUE(IsValidUtf8(hits[0].content));
}

TEST_F(KnowledgeTest, CountersFollowTheLiveRows) {
  AddBase({.kb_id = "a"}, {1, 2, 3});
  AddBase({.kb_id = "b"}, {1});
  // Taking one from a counter at 0 leaves it at 0, not at -1.
  ASSERT_OK(store_.UpdateDocCount(ctx_, "a", -1));
  EXPECT_EQ(DocsAndChunks("a"), std::pair(0L, 0L));
  EXPECT_EQ(MUST(store_.ReconcileKBCounts(ctx_, "a")), 1);
  // The result is the number of bases corrected. Base "a" was put right by the call before, so
  // only "b" is left.
  EXPECT_EQ(MUST(store_.ReconcileKBCounts(ctx_)), 1);
  EXPECT_EQ(DocsAndChunks("a"), std::pair(1L, 3L));

  // The count of documents goes from 1 to 6, and the deletion takes it to 5. The second deletion
  // finds nothing to delete and must leave the counters alone, or the count would end at 4.
  ASSERT_OK(store_.UpdateDocCount(ctx_, "a", 5));
  EXPECT_EQ(MUST(store_.SoftDeleteDocumentWithCounts(ctx_, "a", "a")).chunks, 3);
  EXPECT_FALSE(MUST(store_.SoftDeleteDocumentWithCounts(ctx_, "a", "a")).deleted);
  EXPECT_EQ(DocsAndChunks("a"), std::pair(5L, 0L));
  EXPECT_THAT(MUST(store_.SearchSimple(ctx_, Direction(0), {"a"}, 5)), IsEmpty());
}

TEST_F(KnowledgeTest, ReconcilingRecountsDriftedBasesOnly) {
  AddBase({.kb_id = "a"}, {1, 2});  // stored 0 and 0
  // Created directly, because AddBase would also add a document, and this base must have none
  // while its counters say 2 and 4.
  KnowledgeBase empty{.kb_id = "none", .company_id = "acme"};
  ASSERT_OK(store_.CreateKnowledgeBase(ctx_, empty));
  ASSERT_OK(store_.UpdateDocCount(ctx_, "none", 2));
  ASSERT_OK(store_.UpdateChunkCount(ctx_, "none", 4));
  AddBase({.kb_id = "gone"}, {1});
  ASSERT_OK(store_.DeleteKnowledgeBase(ctx_, "gone"));

  EXPECT_EQ(MUST(store_.ReconcileKBCounts(ctx_, "none")), 1);
  EXPECT_EQ(DocsAndChunks("none"), std::pair(0L, 0L));
  // Naming one base leaves the drift of the others as it was.
  EXPECT_EQ(DocsAndChunks("a"), std::pair(0L, 0L));
  // The two are "a" and "gone": a deleted base is recounted as well. Its document and chunk are
  // still live, hence the counters of 1 and 1 below.
  EXPECT_EQ(MUST(store_.ReconcileKBCounts(ctx_)), 2);
  EXPECT_EQ(DocsAndChunks("a"), std::pair(1L, 2L));
  const KnowledgeBase gone =
      MUST(db_.From<KnowledgeBase>(ctx_).Unscoped().Where("kb_id = ?", "gone").First());
  EXPECT_EQ(std::pair(gone.doc_count, gone.chunk_count), std::pair(1L, 1L));
  // With no drift left, a second run corrects nothing.
  EXPECT_EQ(MUST(store_.ReconcileKBCounts(ctx_)), 0);
}

TEST_F(KnowledgeTest, ADeletedDocumentLingersUntilItIsHardDeleted) {
  AddBase({.kb_id = "a"}, {1});
  AddBase({.kb_id = "b"});
  ASSERT_OK(store_.DeleteDocument(ctx_, "a"));
  ASSERT_OK(store_.DeleteChunksByDoc(ctx_, "a"));
  // The lookup skips deleted documents, so the same file can be told apart from one still present.
  // Base "b" holds a live document with the same md5 and still finds it.
  EXPECT_TRUE(store_.FindDocumentByMD5(ctx_, "a", "same").error().Is(ErrorKind::kNotFound));
  EXPECT_OK(store_.FindDocumentByMD5(ctx_, "b", "same"));
  EXPECT_THAT(MUST(store_.ListDocuments(ctx_, "a")), IsEmpty());
  EXPECT_EQ(MUST(store_.ListDocumentsAll(ctx_, "a")).size(), 1u);

  ASSERT_OK(store_.HardDeleteDocument(ctx_, "a"));
  ASSERT_OK(store_.HardDeleteChunksByDoc(ctx_, "a"));
  EXPECT_THAT(MUST(store_.ListDocumentsAll(ctx_, "a")), IsEmpty());
  // Unscoped counts soft-deleted rows too, and "b" has no chunks, so 0 means that the rows are
  // really gone.
  EXPECT_EQ(MUST(db_.From<KnowledgeChunk>(ctx_).Unscoped().Count()), 0);
}

TEST_F(KnowledgeTest, OneOfConcurrentClaimsGetsTheDocument) {
  AddBase({.kb_id = "a"});
  EXPECT_EQ(CountWinners([&] { return store_.ClaimDocumentForProcessing(ctx_, "a"); }), 1);
  // Nor may a claim take it from a processor at any later step.
  for (const auto* step : {"parsing", "parsed", "chunking", "embedding"}) {
    ASSERT_OK(store_.UpdateDocumentStatus(ctx_, "a", step));
    EXPECT_FALSE(MUST(store_.ClaimDocumentForProcessing(ctx_, "a"))) << step;
  }
  ASSERT_OK(store_.UpdateDocumentStatus(ctx_, "a", "processing"));
  // The step succeeds only from the status named as the current one. The document is now in
  // "error", so the next call, which expects "chunking", changes nothing.
  EXPECT_TRUE(MUST(store_.AdvanceDocumentStatus(ctx_, "a", "processing", "error", "unreadable")));
  EXPECT_FALSE(MUST(store_.AdvanceDocumentStatus(ctx_, "a", "chunking", "embedding")));
  // A failed document may be claimed again, whereas a ready one, further down, may not.
  EXPECT_TRUE(MUST(store_.ClaimDocumentForProcessing(ctx_, "a")));

  ASSERT_OK(store_.UpdateDocumentChunkCount(ctx_, "a", 4));
  ASSERT_OK(store_.UpdateDocumentStatus(ctx_, "a", "ready"));
  EXPECT_FALSE(MUST(store_.ClaimDocumentForProcessing(ctx_, "a")));
  const auto document = MUST(store_.GetDocument(ctx_, "a"));
  EXPECT_EQ(document.chunk_count, 4);
  // Neither the new claim nor the later status updates clear the message of the earlier failure.
  EXPECT_EQ(document.error_message, "unreadable");
}

TEST_F(KnowledgeTest, FindingACaseStudyCountsAsUsingIt) {
  int step = 0;
  // The study of project 8 is stored at step 0, exactly at the query, so it would lead the first
  // search if it were in scope.
  for (const std::string project_id : {"8", "", "7"}) {
    model::CaseStudy study{.company_id = "acme", .project_id = project_id};
    ASSERT_OK(store_.CreateCaseStudy(ctx_, study, Direction(step++)));
  }
  const auto first = MUST(store_.SearchCaseStudies(ctx_, Direction(0), {"acme", "7"}, 3));
  EXPECT_THAT(Each(first, &model::CaseStudy::project_id), ElementsAre("", "7"));

  // Without a project the search covers the studies of all the company's projects, and the limit
  // of 2 cuts off the farthest, that of project 7.
  const auto second = MUST(store_.SearchCaseStudies(ctx_, Direction(0), {"acme", ""}, 2));
  ASSERT_THAT(Each(second, &model::CaseStudy::project_id), ElementsAre("8", ""));
  // The hits carry the count from before the search that returns them. The study of project 8 was
  // not found the first time and still shows 0, while the one without a project shows 1.
  EXPECT_EQ(second[0].usage_count, 0);
  EXPECT_EQ(second[1].usage_count, 1);
}

}  // namespace
}  // namespace loom::corvane::repository
