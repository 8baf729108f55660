#pragma once
// The shell's side of the command bridge: the responder and the relay script
// that lets pages inside frames call commands through their parent page.
#include <string>

#include "quillon/framework/invoke.hpp"

namespace quillon::bridge {

extern const std::string kRelayScript;
void invoke_responder(framework::Window window, framework::InvokeResponse response, framework::CallbackId callback,
                      framework::CallbackId error);

}  // namespace quillon::bridge
