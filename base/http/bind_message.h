#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/http/envelope.h"
#include "base/http/rules.h"
#include "base/json/json.h"

// The sentences that tell a user why a request could not be read.
namespace loom::http {

inline constexpr std::string_view kUnfitDataMessage = "提交的数据不符合要求，请检查后重新提交";
inline constexpr std::string_view kMalformedJsonMessage =
    "提交的内容不是合法的 JSON 格式，请检查后重新提交";
inline constexpr std::string_view kMalformedQueryMessage =
    "提交的筛选参数格式不正确，请检查后重新提交";

std::string BindErrorMessage(std::span<const FieldLabel> labels, const json::Problem& problem);
std::string BindErrorMessage(std::span<const FieldLabel> labels,
                             std::span<const Violation> violations);

}  // namespace loom::http
