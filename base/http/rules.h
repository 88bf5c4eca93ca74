#pragma once

#include <string_view>
#include <vector>

#include "base/json/json.h"

// Rules on the members of a request body, for `Request::Bind`:
//
//   request.Bind<Signup>(Required(&Signup::email, &Signup::name), Email(&Signup::email),
//                        Max(&Signup::name, 64), IfGiven(OneOf(&Signup::role, "admin member")));
//
// A member reports only the first rule that it breaks. The size of a number is its value, of a
// text its count of characters and of a list or map its count of entries. An absent optional
// breaks no rule but `Required`.
namespace loom::http {

enum class Rule {
  kRequired,
  kMin,
  kMax,
  kLen,
  kGt,
  kGte,
  kLt,
  kLte,
  kOneOf,
  kEmail,
  kUrl,
  kUuid,
  kAlpha,
  kAlphanum,
  kNumeric,
};

struct Constraint {
  Rule rule;
  double bound = 0;          // Of the size rules.
  std::string_view words{};  // Of `kOneOf`, separated by blanks.
};

struct Violation {
  std::string_view field;
  Constraint constraint;
  bool numeric;  // Whether the member is a number.
};

// Collects the rules that one decoded body breaks.
class Validator {
 public:
  Validator(const json::Schema& schema, const void* body) : schema_(schema), body_(body) {}

  // `member` lies inside the body and is one of its JSON fields.
  void Check(const void* member, const Constraint& constraint);

  // While set, empty members pass.
  void set_skip_empty(bool skip) { skip_empty_ = skip; }
  const std::vector<Violation>& violations() const { return violations_; }

 private:
  const json::Schema& schema_;
  const void* body_;
  bool skip_empty_ = false;
  std::vector<Violation> violations_;
};

auto Constrain(Constraint constraint, auto... members) {
  return [=](const auto& body, Validator& validator) {
    (validator.Check(&(body.*members), constraint), ...);
  };
}

// Not empty, zero or false; an optional must be present.
auto Required(auto... members) { return Constrain({Rule::kRequired}, members...); }

auto Min(auto member, double bound) { return Constrain({Rule::kMin, bound}, member); }
auto Max(auto member, double bound) { return Constrain({Rule::kMax, bound}, member); }
auto Len(auto member, double bound) { return Constrain({Rule::kLen, bound}, member); }
auto Gt(auto member, double bound) { return Constrain({Rule::kGt, bound}, member); }
auto Gte(auto member, double bound) { return Constrain({Rule::kGte, bound}, member); }
auto Lt(auto member, double bound) { return Constrain({Rule::kLt, bound}, member); }
auto Lte(auto member, double bound) { return Constrain({Rule::kLte, bound}, member); }

auto OneOf(auto member, std::string_view words) {
  return Constrain({.rule = Rule::kOneOf, .words = words}, member);
}

auto Email(auto member) { return Constrain({Rule::kEmail}, member); }
auto AbsoluteUrl(auto member) { return Constrain({Rule::kUrl}, member); }
auto Uuid(auto member) { return Constrain({Rule::kUuid}, member); }
auto Alpha(auto member) { return Constrain({Rule::kAlpha}, member); }
auto Alphanum(auto member) { return Constrain({Rule::kAlphanum}, member); }
auto Numeric(auto member) { return Constrain({Rule::kNumeric}, member); }

// Applies `rules` only to members that are not empty.
auto IfGiven(auto... rules) {
  return [=](const auto& body, Validator& validator) {
    validator.set_skip_empty(true);
    (rules(body, validator), ...);
    validator.set_skip_empty(false);
  };
}

}  // namespace loom::http
