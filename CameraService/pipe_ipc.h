// The process-launch pipe: starts one of the application's installed programs when a client of
// the installed application asks for it over the named pipe "orvikIPC".
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvikCamera::implementation {

class PipeIPC {
 public:
  static constexpr const wchar_t* kPipeName = L"orvikIPC";
  static constexpr DWORD kBufferSize = 2048;

  // The file in the installation folder that names the programs the pipe may start, one file name
  // (relative to the folder) a line; "#" starts a comment line.
  static constexpr const char* kCompanionList = "companion-programs";

  // Starts a program: `executable` is the path that was checked, `image` the opened file to run
  // (a path that stays bound to that file). The default is CreateProcessW of `image`.
  using Launcher = std::function<bool(const std::wstring& executable, const std::wstring& image,
                                      const std::wstring& commandLine, DWORD* error)>;

  // `installationDirectory`: the application's folder (InstallationDirectory()).
  explicit PipeIPC(std::string installationDirectory, Launcher launcher = nullptr);
  ~PipeIPC();
  PipeIPC(const PipeIPC&) = delete;
  PipeIPC& operator=(const PipeIPC&) = delete;

  void Start();
  void Stop();

  // One request's text: parses, checks and starts (or refuses and reports).
  void HandleMessage(const std::string& utf8);
  // The fields before the last "|"; empty with `error` set when the message is refused.
  static std::vector<std::wstring> ParseMessage(const std::wstring& message, std::wstring* error);
  // A double-quoted argument that the Windows command-line rules read back as `text`: quotes and
  // the backslashes before them are escaped, so no field can end the quoting early.
  static std::wstring QuoteArgument(const std::wstring& text);
  bool IsAllowedExecutable(const std::wstring& path) const;
  // Opens `path` and checks the opened file: a regular file inside the installation folder that
  // the companion list names, not this service. The descriptor (close-on-exec) or -1; `checked`
  // receives the opened file's canonical path.
  int OpenCompanion(const std::wstring& path, std::string* checked) const;

 private:
  void ListenerThread();
  bool CreatePipeInstance();
  bool VerifyClient();
  bool LaunchProcess(int image, const std::wstring& executable, const std::wstring& arguments);

  const std::wstring m_pipePath;
  const std::string m_installationDirectory;
  Launcher m_launcher;
  std::atomic<HANDLE> m_pipe{INVALID_HANDLE_VALUE};
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_finished{true};
  std::thread m_listener;
};

}  // namespace orvikCamera::implementation
