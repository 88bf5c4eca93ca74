#pragma once

#include <string>

#include "base/crypto/random.h"

namespace loom::corvane::repository {

// Gives a record that arrives without its business id a new one.
inline void EnsureID(std::string& id) {
  if (id.empty()) id = crypto::NewUuid();
}

}  // namespace loom::corvane::repository
