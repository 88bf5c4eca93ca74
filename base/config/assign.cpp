/*
 * Converts one raw setting into a typed member, going by the shape that its codec reports. Assign
 * is the entry: it settles missing values and lists first, then hands scalars to the helper for
 * their type, while AssignList calls back into Assign for each item. Errors say what was expected
 * and leave out the text found.
 */
#include "base/config/assign.h"

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/core/time.h"

namespace loom::config::internal {
namespace {

using Form = Setting::Form;
using json::Shape;

Result<void> AssignBool(std::string_view text, bool& target) {
  const auto flag = ParseBool(text);
  if (!flag) return Errorf("expected true or false");
  target = *flag;
  return {};
}

// The number is stored before it is checked by writing the target back as JSON, so after an error
// the target may already hold the refused value.
Result<void> AssignNumber(std::string_view text, const json::Codec& codec, void* target) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // "nan" and "inf" are read as numbers, but have no JSON form.
  if (codec.set_number(text, target) && codec.write(target).IsNumber()) return {};
  return Errorf("expected {}", codec.shape == Shape::kInteger ? "a whole number" : "a number");
}

Result<void> AssignDuration(const Setting& setting, Duration& target) {
  // Only an unquoted file value may go without a unit: a bare 30 becomes 30ns, while a quoted 30
  // or one from the environment goes on to ParseDuration.
  if (const auto nanoseconds = ParseInt(setting.text); nanoseconds && setting.form == Form::kBare) {
    target = Duration(*nanoseconds);
    return {};
  }
  const auto duration = ParseDuration(setting.text);
  if (!duration) return Errorf("expected a duration with a unit, such as 15s");
  target = *duration;
  return {};
}

Result<void> AssignList(const Setting& setting, const json::Codec& codec, void* target) {
  if (setting.form == Form::kNestedList) return Errorf("expected a list of single values");
  // Empties the default first, so that the given items replace it rather than join it.
  codec.clear(target);
  const auto items = setting.form == Form::kList ? setting.items : SplitTrimmed(setting.text, ",");
  for (const std::string& item : items) {
    // Items are passed as text whatever their form in the file, so even a bare 30 in a list of
    // durations needs a unit.
    TRY(Assign({.form = Form::kText, .text = item}, *codec.element, codec.add(target, {})));
  }
  return {};
}

}  // namespace

Result<void> Assign(const Setting& setting, const json::Codec& codec, void* target) {
  if (setting.form == Form::kNothing) return {};
  if (codec.shape == Shape::kList) return AssignList(setting, codec, target);
  if (setting.form == Form::kList || setting.form == Form::kNestedList) {
    return Errorf("expected a single value, found a list");
  }
  switch (codec.shape) {
    case Shape::kString:
      *static_cast<std::string*>(target) = setting.text;
      return {};
    case Shape::kBool:
      return AssignBool(setting.text, *static_cast<bool*>(target));
    case Shape::kInteger:
    case Shape::kFloat:
      return AssignNumber(setting.text, codec, target);
    case Shape::kDuration:
      return AssignDuration(setting, *static_cast<Duration*>(target));
    default:
      return Errorf("a member of this type cannot be configured");
  }
}

}  // namespace loom::config::internal
