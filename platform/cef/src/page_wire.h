// The byte form of page messages, for a transport between processes. Decoding checks every
// length and nesting depth: a truncated or forged record is refused.
#pragma once

#include <string>

#include "page_channel.h"

namespace cef_page {

std::string EncodePageMessage(const PageMessage& message);
bool DecodePageMessage(const std::string& bytes, PageMessage* message);

}  // namespace cef_page
