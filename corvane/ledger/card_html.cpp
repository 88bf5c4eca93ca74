#include "corvane/ledger/card_html.h"

#include <gumbo.h>

#include <algorithm>
#include <memory_resource>
#include <new>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/core/html.h"
#include "base/core/regex.h"
#include "base/core/text.h"

namespace loom::corvane::ledger {
namespace {

constexpr std::string_view kAllowedTags[] = {
    // Text.
    "p", "br", "hr", "b", "i", "u", "s", "strong", "em", "small", "sub", "sup", "span", "div", "h1",
    "h2", "h3", "h4", "h5", "h6", "blockquote", "pre", "code", "a", "img", "font",
    // Tables and lists.
    "table", "thead", "tbody", "tfoot", "tr", "td", "th", "ul", "ol", "li"};
constexpr std::string_view kDroppedWithSubtree[] = {
    // Active and embedded content.
    "script", "noscript", "template", "iframe", "frame", "frameset", "object", "embed", "applet",
    "svg", "math", "audio", "video",
    // Forms, and the head of a document.
    "form", "input", "button", "textarea", "select", "option", "head", "title", "style", "link",
    "meta", "base"};
constexpr std::string_view kVoidElements[] = {"br", "hr", "img"};

std::string Escape(std::string_view text) {
  return ReplaceAll(ReplaceAll(EscapeHtmlText(text), "'", "&#39;"), "\"", "&#34;");
}

bool IsSafeCardURL(std::string_view value) {
  const std::string url = ToLower(Trim(value));
  if (url.empty()) return false;
  return std::string_view("/.#?").contains(url.front()) || !url.contains(':') ||
         url.starts_with("http://") || url.starts_with("https://") || url.starts_with("mailto:");
}

bool IsSafeCardStyle(std::string_view value) {
  return !ContainsAny(
      ToLower(ReplaceAll(value, " ", "")),
      {"expression", "javascript:", "vbscript:", "-moz-binding", "url(", "@import", "behavior:"});
}

bool IsSafeAttribute(std::string_view name, std::string_view value) {
  if (name == "href" || name == "src") return IsSafeCardURL(value);
  if (name == "style") return IsSafeCardStyle(value);
  return IsOneOf(name, {"class", "align", "alt"});
}

// The parser aborts the process on some SVG and MathML inside tables, and on nothing like it
// elsewhere. So in a fragment that holds a table or a template, and only there, every svg and math
// tag is renamed to an HTML element that is dropped as they are; the same letters in an attribute,
// a comment or raw text stay as they were written. Which of them are tags is what the parser itself
// makes of the fragment with all of them renamed, which it parses without foreign content and so
// safely.
constexpr std::string_view kStandIn = "applet";

struct ForeignTag {
  size_t at = 0;  // Of its "<".
  size_t name_at = 0;
  size_t name_size = 0;
};

// Where the tokenizer could read a start or end tag of svg or math.
std::vector<ForeignTag> FindForeignTags(std::string_view html) {
  static const Regex kTag(R"(<(/?)([sS][vV][gG]|[mM][aA][tT][hH])(?:[\t\n\f\r />]|$))");
  std::vector<ForeignTag> tags;
  for (const Regex::Match& match : kTag.FindAll(html)) {
    tags.push_back({.at = match.begin,
                    .name_at = match.begin + 1 + match[1].size(),
                    .name_size = match[2].size()});
  }
  return tags;
}

struct Edit {
  size_t begin = 0;
  size_t end = 0;
  std::string_view with;
};

// `html` with the edits, which are in order and apart, made; `moved` gets where each begins then.
std::string Edited(std::string_view html, std::span<const Edit> edits,
                   std::vector<size_t>* moved = nullptr) {
  std::string out;
  size_t copied = 0;
  for (const Edit& edit : edits) {
    out.append(html.substr(copied, edit.begin - copied));
    if (moved != nullptr) moved->push_back(out.size());
    out.append(edit.with);
    copied = edit.end;
  }
  out.append(html.substr(copied));
  return out;
}

std::vector<Edit> Renames(std::span<const ForeignTag> tags) {
  std::vector<Edit> edits;
  for (const ForeignTag& tag : tags) {
    edits.push_back({tag.name_at, tag.name_at + tag.name_size, kStandIn});
  }
  return edits;
}

// What the parser reads at each of `tags`: a tag of its own, and if so whether it closes itself and
// how long it is.
struct Reading {
  std::vector<bool> is_tag;
  std::vector<bool> self_closing;
  std::vector<size_t> end;  // Of a self-closing one, as written.
};

std::optional<Reading> Read(std::string_view html, std::span<const ForeignTag> tags);

// The text to parse: `html` as it is, or with its foreign tags renamed where the parser could
// abort on them. Nothing when a tree outgrows its arena.
std::optional<std::string> Defused(std::string_view html) {
  // A template may hold the parts of a table without one.
  static const Regex kTable("<[tT][aA][bB][lL][eE]|<[tT][eE][mM][pP][lL][aA][tT][eE]");
  const std::vector<ForeignTag> tags = FindForeignTags(html);
  if (tags.empty() || !kTable.Matches(html)) return std::string(html);
  const auto reading = Read(html, tags);
  if (!reading) return std::nullopt;

  std::vector<Edit> edits;
  for (size_t i = 0; i < tags.size(); ++i) {
    if (!reading->is_tag[i]) continue;
    // A renamed element would not close itself, and would hold what follows.
    if (reading->self_closing[i]) {
      edits.push_back({tags[i].at, reading->end[i], "<applet></applet>"});
    } else {
      edits.push_back({tags[i].name_at, tags[i].name_at + tags[i].name_size, kStandIn});
    }
  }
  std::string defused = Edited(html, edits);
  // An emptied element may change how the rest is read. Should a tag of svg or math be left, every
  // one is renamed, wherever it lies.
  const std::vector<ForeignTag> left = FindForeignTags(defused);
  const auto check = Read(defused, left);
  if (!check) return std::nullopt;
  if (std::ranges::find(check->is_tag, true) != check->is_tag.end()) {
    return Edited(html, Renames(tags));
  }
  return defused;
}

std::span<void* const> Items(const GumboVector& vector) { return {vector.data, vector.length}; }

// The parts of a parsed text that are no tag of their own: text, comments and the insides of tags.
// Each span is [begin, end) in the parsed text.
class NonTagSpans {
 public:
  NonTagSpans(const GumboOutput& tree, std::string_view parsed) : base_(parsed.data()) {
    std::vector<const GumboNode*> pending{tree.document};
    while (!pending.empty()) {
      const GumboNode* node = pending.back();
      pending.pop_back();
      const GumboVector* children = nullptr;
      if (node->type == GUMBO_NODE_DOCUMENT) {
        children = &node->v.document.children;
      } else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
        const GumboElement& element = node->v.element;
        for (const void* item : Items(element.attributes)) {
          const auto& attribute = *static_cast<const GumboAttribute*>(item);
          Add(attribute.original_name);
          Add(attribute.original_value);
        }
        AddInside(element.original_end_tag);
        if (element.original_tag.length > 0) {
          tags_.emplace_back(Offset(element.original_tag), &element);
        }
        children = &element.children;
      } else {
        const GumboStringPiece& text = node->v.text.original_text;
        if (text.length > 0) spans_.emplace_back(Offset(text), Offset(text) + text.length);
      }
      if (children == nullptr) continue;
      for (const void* child : Items(*children)) {
        pending.push_back(static_cast<const GumboNode*>(child));
      }
    }
    std::ranges::sort(spans_);
    std::ranges::sort(tags_, {}, &std::pair<size_t, const GumboElement*>::first);
  }

  // For positions in ascending order.
  bool Covers(size_t position) {
    for (; next_ < spans_.size() && spans_[next_].first <= position; ++next_) {
      reach_ = std::max(reach_, spans_[next_].second);
    }
    return position < reach_;
  }

  // The element whose start tag begins at `position`; null when none does.
  const GumboElement* ElementAt(size_t position) const {
    const auto found = std::ranges::lower_bound(tags_, position, {},
                                                &std::pair<size_t, const GumboElement*>::first);
    return found != tags_.end() && found->first == position ? found->second : nullptr;
  }

 private:
  size_t Offset(const GumboStringPiece& piece) const {
    return static_cast<size_t>(piece.data - base_);
  }
  void Add(const GumboStringPiece& piece) {
    if (piece.length > 0) spans_.emplace_back(Offset(piece), Offset(piece) + piece.length);
  }
  // An end tag's name and what follows it, but not its "<". The parser counts an empty end tag
  // before it, which it drops, as part of it.
  void AddInside(GumboStringPiece tag) {
    for (; std::string_view(tag.data, tag.length).starts_with("</>"); tag.length -= 3)
      tag.data += 3;
    if (tag.length > 1) spans_.emplace_back(Offset(tag) + 1, Offset(tag) + tag.length);
  }

  const char* base_;
  std::vector<std::pair<size_t, size_t>> spans_;
  std::vector<std::pair<size_t, const GumboElement*>> tags_;
  size_t next_ = 0;
  size_t reach_ = 0;
};

// Keeps a stack of its own, since the input decides how deep the tree is.
class CardWriter {
 public:
  std::string Write(const GumboNode* root) && {
    steps_.emplace_back(root);
    while (!steps_.empty()) {
      const Step step = steps_.back();
      steps_.pop_back();
      std::visit([this](auto next) { Take(next); }, step);
    }
    return std::move(out_);
  }

 private:
  struct EndTag {
    std::string_view name;
  };
  using Step = std::variant<const GumboNode*, EndTag>;

  void Take(EndTag tag) { out_ += fmt::format("</{}>", tag.name); }

  void Take(const GumboNode* node) {
    if (node->type == GUMBO_NODE_ELEMENT) {
      Enter(node->v.element);
    } else if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE) {
      out_ += Escape(node->v.text.text);
    }
  }

  void Enter(const GumboElement& element) {
    const std::string_view tag = gumbo_normalized_tagname(element.tag);
    if (IsOneOf(tag, kDroppedWithSubtree)) return;
    if (IsOneOf(tag, kAllowedTags)) {
      WriteStartTag(tag, element);
      if (IsOneOf(tag, kVoidElements)) return;
      steps_.emplace_back(EndTag{tag});
    }
    for (const void* child : Items(element.children) | std::views::reverse) {
      steps_.emplace_back(static_cast<const GumboNode*>(child));
    }
  }

  void WriteStartTag(std::string_view tag, const GumboElement& element) {
    out_ += fmt::format("<{}", tag);
    for (const void* item : Items(element.attributes)) {
      const auto& attribute = *static_cast<const GumboAttribute*>(item);
      if (!IsSafeAttribute(attribute.name, attribute.value)) continue;
      out_ += fmt::format(R"( {}="{}")", attribute.name, Escape(attribute.value));
    }
    out_ += tag == "a" ? R"( rel="noopener noreferrer">)" : ">";
  }

  std::vector<Step> steps_;
  std::string out_;
};

// Holds one parse tree, which goes with it: the library's own clean-up recurses as deep as the
// input nests.
class TreeArena {
 public:
  // Null when the tree outgrows the arena. Each paragraph reopens every formatting element that was
  // left open, so a few kilobytes can ask for gigabytes. The tree points into `html`.
  const GumboOutput* Parse(std::string_view html) {
    GumboOptions options = kGumboDefaultOptions;
    options.userdata = this;
    options.allocator = [](void* self, size_t size) {
      return static_cast<TreeArena*>(self)->Allocate(size);
    };
    options.deallocator = [](void*, void*) {};
    options.max_errors = 0;
    try {
      return gumbo_parse_with_options(&options, html.data(), html.size());
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }

 private:
  static constexpr size_t kMaxBytes = size_t{128} << 20;

  // The library cannot be told of a failure, but it holds nothing that unwinding would leak.
  void* Allocate(size_t size) {
    used_ += size;
    if (used_ > kMaxBytes) throw std::bad_alloc();
    return memory_.allocate(size);
  }

  std::pmr::monotonic_buffer_resource memory_;
  size_t used_ = 0;
};

std::optional<Reading> Read(std::string_view html, std::span<const ForeignTag> tags) {
  std::vector<size_t> moved;
  const std::string renamed = Edited(html, Renames(tags), &moved);
  TreeArena arena;
  const GumboOutput* tree = arena.Parse(renamed);
  if (tree == nullptr) return std::nullopt;
  NonTagSpans spans(*tree, renamed);
  // The growth of the names up to each rename, to find where a position of `renamed` lies in
  // `html`.
  std::vector<size_t> grown{0};
  for (const ForeignTag& tag : tags) {
    grown.push_back(grown.back() + kStandIn.size() - tag.name_size);
  }
  const auto in_html = [&](size_t position) {
    const auto before = std::ranges::upper_bound(
        moved, position, {}, [](size_t begin) { return begin + kStandIn.size(); });
    return position - grown[before - moved.begin()];
  };
  Reading reading;
  for (size_t i = 0; i < tags.size(); ++i) {
    const size_t at = moved[i] - (tags[i].name_at - tags[i].at);
    const bool is_tag = !spans.Covers(at);
    const GumboElement* element = is_tag ? spans.ElementAt(at) : nullptr;
    const std::string_view tag = element != nullptr ? std::string_view(element->original_tag.data,
                                                                       element->original_tag.length)
                                                    : std::string_view();
    const bool self_closing = tag.ends_with("/>");
    reading.is_tag.push_back(is_tag);
    reading.self_closing.push_back(self_closing);
    reading.end.push_back(self_closing ? in_html(at + tag.size()) : 0);
  }
  return reading;
}

}  // namespace

std::string SanitizeCardHTML(std::string_view html) {
  if (IsBlank(html)) return "";
  const std::optional<std::string> input = Defused(html);
  if (!input) return Escape(html);
  TreeArena arena;
  const GumboOutput* tree = arena.Parse(*input);
  return tree != nullptr ? CardWriter().Write(tree->root) : Escape(html);
}

}  // namespace loom::corvane::ledger
