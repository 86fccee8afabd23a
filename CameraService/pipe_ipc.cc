#include "pipe_ipc.h"

#include <fcntl.h>
#include <sddl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <string>

#include "installation_directory.h"
#include "service_base.h"
#include "wide_text.h"

namespace orvikCamera::implementation {
namespace {

// Full access for the system account and administrators, read and write for interactive users.
constexpr const wchar_t* kPipeSecurity = L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;IU)";

void Error(const std::wstring& text) { ReportServiceEvent(text, EVENTLOG_ERROR_TYPE); }

}  // namespace

PipeIPC::PipeIPC(std::string installationDirectory, Launcher launcher)
    : m_pipePath(std::wstring(L"\\\\.\\pipe\\") + kPipeName),
      m_installationDirectory(std::move(installationDirectory)),
      m_launcher(std::move(launcher)) {}

PipeIPC::~PipeIPC() { Stop(); }

void PipeIPC::Start() {
  bool expected = false;
  if (!m_running.compare_exchange_strong(expected, true)) return;
  if (m_listener.joinable()) m_listener.join();
  m_finished = false;
  m_listener = std::thread([this] {
    ListenerThread();
    m_finished = true;
  });
}

void PipeIPC::Stop() {
  m_running = false;
  // A client connection wakes a listener that waits for one, a disconnection one that reads; the
  // listener may be between two instances, so this goes on until it has ended.
  for (int attempt = 0; attempt < 500 && m_listener.joinable() && !m_finished; ++attempt) {
    HANDLE wake = CreateFileW(m_pipePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (wake != INVALID_HANDLE_VALUE) CloseHandle(wake);
    HANDLE pipe = m_pipe.load();
    if (pipe != INVALID_HANDLE_VALUE) DisconnectNamedPipe(pipe);
    if (m_finished) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  HANDLE pipe = m_pipe.exchange(INVALID_HANDLE_VALUE);
  if (pipe != INVALID_HANDLE_VALUE) {
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
  }
  if (m_listener.joinable() && m_listener.get_id() != std::this_thread::get_id()) m_listener.join();
}

bool PipeIPC::CreatePipeInstance() {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSecurity, SDDL_REVISION_1, &descriptor, nullptr)) {
    Error(L"Failed to create security descriptor.");
    m_running = false;
    return false;
  }
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  HANDLE pipe = CreateNamedPipeW(m_pipePath.c_str(), PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, kBufferSize, kBufferSize,
                                 0, &attributes);
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  if (pipe == INVALID_HANDLE_VALUE) {
    Error(L"Failed to create named pipe. Error Code: " + std::to_wstring(error));
    m_running = false;
    return false;
  }
  m_pipe = pipe;
  return true;
}

bool PipeIPC::VerifyClient() {
  ULONG processId = 0;
  if (!GetNamedPipeClientProcessId(m_pipe, &processId)) {
    Error(L"Refused pipe client: its process is not known.");
    return false;
  }
  std::string executable;
  if (!IsInstalledProcess(processId, m_installationDirectory, &executable)) {
    Error(L"Refused pipe client " + std::to_wstring(processId) + L": \"" + Widen(executable) +
          L"\" is not installed with the application.");
    return false;
  }
  return true;
}

void PipeIPC::ListenerThread() {
  while (m_running) {
    if (!CreatePipeInstance()) return;
    HANDLE pipe = m_pipe;
    const bool connected = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
    if (!m_running) break;
    if (connected && VerifyClient()) {
      char buffer[kBufferSize];
      while (m_running) {
        DWORD read = 0;
        // A failed read (the client left, or a message of 2048 bytes or more) ends this client.
        if (!ReadFile(pipe, buffer, kBufferSize - 1, &read, nullptr) || read == 0) break;
        buffer[read] = '\0';
        HandleMessage(std::string(buffer));
      }
    }
    HANDLE current = m_pipe.exchange(INVALID_HANDLE_VALUE);
    if (current != INVALID_HANDLE_VALUE) {
      DisconnectNamedPipe(current);
      CloseHandle(current);
    }
  }
  HANDLE current = m_pipe.exchange(INVALID_HANDLE_VALUE);
  if (current != INVALID_HANDLE_VALUE) CloseHandle(current);
}

std::vector<std::wstring> PipeIPC::ParseMessage(const std::wstring& message, std::wstring* error) {
  const size_t last = message.rfind(L'|');
  if (last == std::wstring::npos) {
    *error = L"Invalid message.";
    return {};
  }
  std::vector<std::wstring> fields;
  const std::wstring body = message.substr(0, last);
  size_t start = 0;
  for (;;) {
    const size_t bar = body.find(L'|', start);
    fields.push_back(body.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start));
    if (bar == std::wstring::npos) break;
    start = bar + 1;
  }
  if (fields.size() < 4) {
    *error = L"Invalid message format.";
    return {};
  }
  return fields;
}

std::wstring PipeIPC::QuoteArgument(const std::wstring& text) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : text) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');  // before the closing quote
  return out + L"\"";
}

bool PipeIPC::IsAllowedExecutable(const std::wstring& path) const {
  std::string checked;
  const int image = OpenCompanion(path, &checked);
  if (image < 0) return false;
  close(image);
  return true;
}

int PipeIPC::OpenCompanion(const std::wstring& path, std::string* checked) const {
  const std::string narrow = Narrow(path);
  if (narrow.empty() || narrow[0] != '/' || m_installationDirectory.empty()) return -1;
  // Everything below is checked on the opened file, which is then what runs: swapping a link or
  // a folder after the check changes nothing.
  const int image = open(narrow.c_str(), O_RDONLY | O_CLOEXEC);
  if (image < 0) return -1;
  struct stat st {};
  char resolved[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(image);
  const ssize_t n = readlink(link.c_str(), resolved, sizeof(resolved) - 1);
  struct stat own {};
  const bool self = stat("/proc/self/exe", &own) == 0;
  if (fstat(image, &st) != 0 || !S_ISREG(st.st_mode) || n <= 0 ||
      (self && own.st_dev == st.st_dev && own.st_ino == st.st_ino)) {
    close(image);
    return -1;
  }
  *checked = std::string(resolved, static_cast<size_t>(n));
  const std::string& folder = m_installationDirectory;
  bool listed = false;
  if (checked->size() > folder.size() && checked->compare(0, folder.size(), folder) == 0) {
    const std::string name = checked->substr(folder.size());
    std::ifstream list(folder + kCompanionList);
    std::string line;
    while (!listed && std::getline(list, line)) {
      if (line.empty() || line[0] == '#') continue;
      listed = line == name;
    }
  }
  if (!listed) {
    close(image);
    return -1;
  }
  return image;
}

void PipeIPC::HandleMessage(const std::string& utf8) {
  const std::wstring message = Widen(utf8);
  std::wstring error;
  const std::vector<std::wstring> fields = ParseMessage(message, &error);
  if (fields.empty()) {
    Error(error);
    return;
  }
  std::string checked;
  const int image = OpenCompanion(fields[1], &checked);
  if (image < 0) {
    Error(L"Refused to start \"" + fields[1] + L"\": it is not a program installed with the application.");
    return;
  }
  std::wstring arguments = fields[0] + L" --cameraSource " + QuoteArgument(fields[2]) + L" --serviceSource " +
                           QuoteArgument(fields[3]);
  if (fields.size() == 5 && !fields[4].empty()) arguments += L" --log " + QuoteArgument(fields[4]);
  LaunchProcess(image, Widen(checked), arguments);
  close(image);
}

bool PipeIPC::LaunchProcess(int image, const std::wstring& executable, const std::wstring& arguments) {
  std::wstring commandLine = QuoteArgument(executable) + L" " + arguments;
  // The opened file itself starts, whatever its path names by now.
  const std::wstring imagePath = Widen("/proc/self/fd/" + std::to_string(image));
  DWORD error = 0;
  bool started;
  if (m_launcher) {
    started = m_launcher(executable, imagePath, commandLine, &error);
  } else {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = 5;
    PROCESS_INFORMATION info{};
    started = CreateProcessW(imagePath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &info) != FALSE;
    if (started) {
      CloseHandle(info.hProcess);
      CloseHandle(info.hThread);
    } else {
      error = GetLastError();
    }
  }
  if (started) {
    ReportServiceEvent(L"Process started successfully in Session 0.", EVENTLOG_INFORMATION_TYPE);
  } else {
    Error(L"Failed to create process in Session 0. Error: " + std::to_wstring(error));
  }
  return started;
}

}  // namespace orvikCamera::implementation
