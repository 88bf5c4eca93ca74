#include "corvane/ledger/card_html.h"

#include <gumbo.h>

#include <memory_resource>
#include <new>
#include <ranges>
#include <span>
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

// The parser aborts the process on some SVG and MathML inside tables. Both are dropped anyway, so
// it gets to see an HTML element that is dropped too.
std::string WithoutForeignContent(std::string_view html) {
  static const Regex kSelfClosed(R"((?i)<(?:svg|math)\b[^<>]*/>)");
  static const Regex kTag(R"((?i)<(/?)(?:svg|math)\b)");
  return kTag.ReplaceAll(kSelfClosed.ReplaceAll(html, "<applet></applet>"), R"(<\1applet)");
}

std::span<void* const> Items(const GumboVector& vector) { return {vector.data, vector.length}; }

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
  // left open, so a few kilobytes can ask for gigabytes.
  const GumboNode* Parse(std::string_view html) {
    GumboOptions options = kGumboDefaultOptions;
    options.userdata = this;
    options.allocator = [](void* self, size_t size) {
      return static_cast<TreeArena*>(self)->Allocate(size);
    };
    options.deallocator = [](void*, void*) {};
    options.max_errors = 0;
    try {
      return gumbo_parse_with_options(&options, html.data(), html.size())->root;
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

}  // namespace

std::string SanitizeCardHTML(std::string_view html) {
  if (IsBlank(html)) return "";
  const std::string input = WithoutForeignContent(html);
  TreeArena arena;
  const GumboNode* root = arena.Parse(input);
  return root != nullptr ? CardWriter().Write(root) : Escape(html);
}

}  // namespace loom::corvane::ledger
