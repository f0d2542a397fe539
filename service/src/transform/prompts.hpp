// The system prompts the openai engine sends: one per mode and rewrite
// style, in the target language, with the user's instruction appended.
#pragma once

#include <string>

#include "transform/engine.hpp"

namespace velto::service {

std::string system_prompt(const TransformRequest& request);

}  // namespace velto::service
