#pragma once

namespace loom::test {

// Whether this Windows program runs under Wine, which accepts some limits that it does not enforce.
// Always false elsewhere.
bool RunsUnderWine();

}  // namespace loom::test
