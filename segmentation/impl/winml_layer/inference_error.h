#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace zirpa::winml {

// The one exception of the Windows ML layer: what() is always "WinML inference failed"; message and
// code tell the failure (code -1 when it carried no HRESULT).
class InferenceError : public std::exception {
 public:
  InferenceError(std::wstring message, int32_t code) : message_(std::move(message)), code_(code) {}
  const char* what() const noexcept override { return "WinML inference failed"; }
  const std::wstring& message() const { return message_; }
  int32_t code() const { return code_; }

 private:
  std::wstring message_;
  int32_t code_;
};

inline InferenceError UnknownInferenceError() { return InferenceError(L"Unknown error", -1); }

// The calling thread's COM apartment: 0 single-threaded, 1 multi-threaded.
void InitApartment(int32_t type);
void UninitApartment();
// Whether a Windows ML device of kind Default can be created.
bool IsWinMLSupported();
bool IsClassNotRegistered(int32_t code);

}  // namespace zirpa::winml
