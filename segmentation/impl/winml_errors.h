/*
 * Turns a Windows ML InferenceError into log lines. The error carries wide text, so the message is
 * narrowed before it goes to the logger with the caller's own source location.
 */
#pragma once

#include <spdlog/spdlog.h>

#include <codecvt>
#include <locale>
#include <string>

#include "segmentation/impl/winml_layer/inference_error.h"
#include "zirpa/vessik_logger.h"

namespace zirpa {

// Converts to UTF-8. If that throws, each wide character is cut to one char, which keeps ASCII
// text readable and loses the rest.
inline std::string NarrowText(const std::wstring& text) {
  try {
    std::wstring_convert<std::codecvt_utf8<wchar_t>> convert;
    return convert.to_bytes(text);
  } catch (...) {
    return std::string(text.begin(), text.end());
  }
}

// Logs an inference error as "[code]: message"; with the wrong-libraries hint when asked and the
// code is class-not-registered.
inline void LogInferenceError(const winml::InferenceError& e, const char* source, int line, const char* function,
                              bool hint) {
  auto logger = GetVessikLogger();
  const spdlog::source_loc where{source, line, function};
  // The code is printed as a signed decimal number, so an error without an HRESULT starts with
  // "[-1]: ".
  logger->log(where, spdlog::level::err, "[{}]: {}", e.code(), NarrowText(e.message()));
  if (hint && winml::IsClassNotRegistered(e.code())) {
    logger->log(where, spdlog::level::err,
                "It looks like wrong dll files are loaded. Make sure that the Microsoft.AI.MachineLearning.dll, "
                "onnxruntime.dll and DirectML.dll files taken from vessik package are loaded");
  }
}

}  // namespace zirpa
