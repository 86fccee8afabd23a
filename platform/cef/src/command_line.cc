/*
 * Keeps a command line as a program, switches and plain arguments, and turns it back into argv or
 * a single string. Parsing runs through InitFromList whichever form the input had; output runs
 * through ArgvLocked, which writes the program, the switches, then the arguments. One process-wide
 * instance is built on first request from GetCommandLineW, or set by SetGlobalCommandLine, and is
 * sealed against changes. To alter it, take WritableGlobalCommandLine, edit that copy and hand it
 * back.
 */
#include "include/cef_command_line.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "command_line_impl.h"

namespace {

// Switch prefixes on Windows, longest first.
const wchar_t* const kPrefixes[] = {L"--", L"-", L"/"};

// Folds A to Z alone, so switch names match regardless of ASCII case while other letters stay as
// they are.
std::wstring Lower(std::wstring s) {
  for (auto& c : s)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return s;
}

// Splits "--name=value" into its name and value; false when the text is not a switch.
bool ParseSwitch(const std::wstring& arg, std::wstring* name, std::wstring* value) {
  for (const wchar_t* prefix : kPrefixes) {
    std::wstring p(prefix);
    // The text must be longer than the prefix, so a lone "-" or "/" is a plain argument. "--"
    // would still match the "-" prefix and give the name "-", which is why InitFromList tests for
    // it first.
    if (arg.size() > p.size() && arg.compare(0, p.size(), p) == 0) {
      std::wstring rest = arg.substr(p.size());
      // Splits at the first "=": "--a=b=c" gives the name "a" and the value "b=c", and "--a" gives
      // an empty value.
      auto eq = rest.find(L'=');
      *name = rest.substr(0, eq);
      *value = eq == std::wstring::npos ? std::wstring() : rest.substr(eq + 1);
      // Text such as "--=x" has no name and stays an argument; the shorter prefixes are not tried
      // on it.
      return !name->empty();
    }
  }
  return false;
}

// mutex_ guards the fields declared after it. Methods ending in Locked expect it to be held, as
// std::mutex cannot be taken twice by one thread. read_only_ is atomic because the writers test it
// before locking.
class CommandLineImpl : public CefCommandLine {
 public:
  CommandLineImpl() = default;
  void Seal() { read_only_ = true; }

  bool IsValid() override { return true; }
  bool IsReadOnly() override { return read_only_; }
  // The copy starts writable, since read_only_ is not carried over; WritableGlobalCommandLine
  // depends on this.
  CefRefPtr<CefCommandLine> Copy() override {
    std::lock_guard<std::mutex> lock(mutex_);
    CefRefPtr<CommandLineImpl> copy = new CommandLineImpl;
    copy->program_ = program_;
    copy->switches_ = switches_;
    copy->order_ = order_;
    copy->args_ = args_;
    return copy;
  }

  void InitFromArgv(int argc, const char* const* argv) override {
    std::vector<std::wstring> args;
    for (int i = 0; i < argc; ++i) args.push_back(CefString(argv[i] ? argv[i] : "").ToWString());
    InitFromList(args);
  }

  void InitFromString(const CefString& command_line) override {
    std::wstring line = command_line.ToWString();
    // Leading blanks do not start an empty program name.
    line.erase(0, std::min(line.find_first_not_of(L" \t"), line.size()));
    InitFromList(orvik::win::SplitCommandLine(line));
  }

  // "app.exe --A=1 x -- --b" gives the program app.exe, the switch a with value 1, and the
  // arguments x and --b. The first "--" is dropped and ends switch parsing; a later one is kept as
  // an argument.
  void InitFromList(const std::vector<std::wstring>& args) {
    if (read_only_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ResetLocked();
    if (args.empty()) return;
    program_ = args[0];
    bool parse_switches = true;
    for (std::size_t i = 1; i < args.size(); ++i) {
      const std::wstring& arg = args[i];
      if (parse_switches && arg == L"--") {
        parse_switches = false;
        continue;
      }
      std::wstring name, value;
      if (parse_switches && ParseSwitch(arg, &name, &value)) {
        SetSwitchLocked(name, value);
      } else {
        args_.push_back(arg);
      }
    }
  }

  void Reset() override {
    if (read_only_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ResetLocked();
  }

  // Adds to argv without clearing it first.
  void GetArgv(std::vector<CefString>& argv) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& a : ArgvLocked()) argv.emplace_back(a);
  }

  CefString GetCommandLineString() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return orvik::win::JoinCommandLine(ArgvLocked());
  }

  CefString GetProgram() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return program_;
  }
  void SetProgram(const CefString& program) override {
    if (read_only_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    program_ = program.ToWString();
  }

  bool HasSwitches() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return !switches_.empty();
  }
  bool HasSwitch(const CefString& name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return switches_.count(Lower(name.ToWString())) != 0;
  }
  CefString GetSwitchValue(const CefString& name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = switches_.find(Lower(name.ToWString()));
    return it == switches_.end() ? CefString() : CefString(it->second);
  }
  void GetSwitches(SwitchMap& switches) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [k, v] : switches_) switches[CefString(k)] = CefString(v);
  }
  void AppendSwitch(const CefString& name) override { AppendSwitchWithValue(name, CefString()); }
  void AppendSwitchWithValue(const CefString& name, const CefString& value) override {
    if (read_only_ || name.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    SetSwitchLocked(name.ToWString(), value.ToWString());
  }
  void RemoveSwitch(const CefString& name) override {
    if (read_only_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // switches_ serves lookups and order_ keeps the output order, so both must lose the key
    // together.
    std::wstring key = Lower(name.ToWString());
    switches_.erase(key);
    order_.erase(std::remove_if(order_.begin(), order_.end(), [&](auto& e) { return e.first == key; }),
                 order_.end());
  }

  bool HasArguments() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return !args_.empty();
  }
  void GetArguments(ArgumentList& arguments) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& a : args_) arguments.emplace_back(a);
  }
  void AppendArgument(const CefString& argument) override {
    if (read_only_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    args_.push_back(argument.ToWString());
  }
  void PrependWrapper(const CefString& wrapper) override {
    if (read_only_ || wrapper.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::wstring> parts = orvik::win::SplitCommandLine(wrapper.ToWString());
    // A wrapper that splits into nothing leaves the command line as it was.
    if (parts.empty()) return;
    std::wstring old_program = program_;
    program_ = parts[0];
    args_.insert(args_.begin(), old_program);
    // The wrapper's own options go before the old program.
    args_.insert(args_.begin(), parts.begin() + 1, parts.end());
  }

 private:
  void ResetLocked() {
    program_.clear();
    switches_.clear();
    order_.clear();
    args_.clear();
  }

  // A repeated switch keeps its first place and takes the last value.
  void SetSwitchLocked(const std::wstring& name, const std::wstring& value) {
    // Both containers are keyed by the lower-case name, so "--Foo" and "--foo" are one switch.
    std::wstring key = Lower(name);
    auto found = std::find_if(order_.begin(), order_.end(), [&](auto& e) { return e.first == key; });
    if (found == order_.end())
      order_.emplace_back(key, value);
    else
      found->second = value;
    switches_[key] = value;
  }

  std::vector<std::wstring> ArgvLocked() const {
    std::vector<std::wstring> argv{program_};
    // An empty value drops the "=", so "--a=" is written back as "--a".
    for (auto& [name, value] : order_) argv.push_back(value.empty() ? L"--" + name : L"--" + name + L"=" + value);
    // Arguments that would parse as switches, such as "--b" or "/x", need a "--" ahead of them so
    // that parsing the output again gives the same split. Sealed relies on this round trip.
    bool needs_separator = std::any_of(args_.begin(), args_.end(), [](const std::wstring& a) {
      std::wstring n, v;
      return a == L"--" || ParseSwitch(a, &n, &v);
    });
    if (needs_separator) argv.push_back(L"--");
    argv.insert(argv.end(), args_.begin(), args_.end());
    return argv;
  }

  std::atomic<bool> read_only_{false};
  std::mutex mutex_;
  std::wstring program_;
  std::map<std::wstring, std::wstring> switches_;
  std::vector<std::pair<std::wstring, std::wstring>> order_;
  std::vector<std::wstring> args_;
  IMPLEMENT_REFCOUNTING(CommandLineImpl);
};

std::mutex g_global_mutex;
// Callers hold g_global_mutex for as long as they use the reference.
CefRefPtr<CommandLineImpl>& GlobalSlot() {
  static CefRefPtr<CommandLineImpl> slot;
  return slot;
}

// Rebuilds the line from GetArgv, so other CefCommandLine implementations work too and later edits
// to `line` do not reach the sealed copy. Seal comes last because InitFromList does nothing on a
// read-only object.
CefRefPtr<CommandLineImpl> Sealed(CefRefPtr<CefCommandLine> line) {
  std::vector<CefString> argv;
  line->GetArgv(argv);
  std::vector<std::wstring> wide;
  for (auto& a : argv) wide.push_back(a.ToWString());
  CefRefPtr<CommandLineImpl> sealed = new CommandLineImpl;
  sealed->InitFromList(wide);
  sealed->Seal();
  return sealed;
}

}  // namespace

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() { return new CommandLineImpl; }

CefRefPtr<CefCommandLine> CefCommandLine::GetGlobalCommandLine() {
  std::lock_guard<std::mutex> lock(g_global_mutex);
  auto& slot = GlobalSlot();
  if (!slot) {
    CefRefPtr<CefCommandLine> line = new CommandLineImpl;
    line->InitFromString(CefString(std::wstring(GetCommandLineW())));
    slot = Sealed(line);
  }
  return slot.get();
}

namespace cef_internal {

CefRefPtr<CefCommandLine> WritableGlobalCommandLine() { return CefCommandLine::GetGlobalCommandLine()->Copy(); }

void SetGlobalCommandLine(CefRefPtr<CefCommandLine> line) {
  // Sealing happens before g_global_mutex is taken, so the calls into `line` run outside that
  // lock.
  CefRefPtr<CommandLineImpl> sealed = line ? Sealed(line) : nullptr;
  std::lock_guard<std::mutex> lock(g_global_mutex);
  GlobalSlot() = sealed;
}

}  // namespace cef_internal
