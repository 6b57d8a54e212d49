// A small console program the Windows tests start in place of netsh.exe and
// of the handler of a URI scheme. The first argument picks what it does;
// anything else makes it answer like the network shell from prepared files.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                        nullptr);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes, nullptr, nullptr);
  return out;
}

void write(HANDLE to, const std::string& bytes) {
  DWORD done = 0;
  std::size_t offset = 0;
  while (offset < bytes.size() &&
         WriteFile(to, bytes.data() + offset, static_cast<DWORD>(bytes.size() - offset), &done, nullptr)) {
    offset += done;
  }
}
void out(const std::string& bytes) { write(GetStdHandle(STD_OUTPUT_HANDLE), bytes); }

std::string read_file(const std::wstring& path, bool& found) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  found = file != INVALID_HANDLE_VALUE;
  if (!found) return {};
  std::string data;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) data.append(buffer, n);
  CloseHandle(file);
  return data;
}

void write_file(const std::wstring& path, const std::string& data, bool append = false) {
  HANDLE file = CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            append ? OPEN_ALWAYS : CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  write(file, data);
  CloseHandle(file);
}

// Starts this program again with `mode`, handing it this program's standard
// handles, and writes the new process id to `pid_file`.
bool start_helper(const wchar_t* mode, const std::wstring& pid_file) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = std::wstring(L"\"") + self + L"\" " + mode;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &info)) {
    return false;
  }
  write_file(pid_file, std::to_string(info.dwProcessId));
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

// Answers like netsh from `KV_FAKE_NETSH_DIR`: the arguments joined by
// spaces name the file whose bytes are printed ("<args>.out") and whose
// number is the exit code ("<args>.exit"). Every call is logged, one line of
// arguments separated by "|", and a profile file named by "filename=" is kept.
// A run with a "<args>.hold" file naming N hangs before it answers: it sets
// the event "N-started" and waits for the event "N-release", which the test
// made.
int fake_netsh(const std::vector<std::wstring>& args) {
  wchar_t dir[MAX_PATH];
  if (GetEnvironmentVariableW(L"KV_FAKE_NETSH_DIR", dir, MAX_PATH) == 0) return 9009;
  std::wstring joined;
  std::string logged;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) {
      joined += L" ";
      logged += "|";
    }
    logged += utf8(args[i]);
    if (args[i].rfind(L"filename=", 0) == 0) {
      joined += L"filename";
      bool found = false;
      const std::string profile = read_file(args[i].substr(9), found);
      if (found) write_file(std::wstring(dir) + L"\\profile.xml", profile);
    } else {
      joined += args[i];
    }
  }
  write_file(std::wstring(dir) + L"\\calls.log", logged + "\n", true);
  bool held = false;
  const std::string hold = read_file(std::wstring(dir) + L"\\" + joined + L".hold", held);
  if (held) {
    const std::wstring name(hold.begin(), hold.end());
    HANDLE started = OpenEventW(EVENT_MODIFY_STATE, FALSE, (name + L"-started").c_str());
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, (name + L"-release").c_str());
    if (!started || !release) return 52;
    SetEvent(started);
    WaitForSingleObject(release, INFINITE);
    CloseHandle(started);
    CloseHandle(release);
  }
  bool found = false;
  out(read_file(std::wstring(dir) + L"\\" + joined + L".out", found));
  const std::string code = read_file(std::wstring(dir) + L"\\" + joined + L".exit", found);
  return found ? std::atoi(code.c_str()) : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> args(argv + 1, argv + argc);
  const std::wstring mode = args.empty() ? L"" : args[0];
  auto arg = [&](std::size_t i) { return i < args.size() ? args[i] : std::wstring(); };

  if (mode == L"echo") {
    for (std::size_t i = 1; i < args.size(); ++i) out("[" + utf8(args[i]) + "]");
    return 0;
  }
  if (mode == L"flood") {
    const int lines = _wtoi(arg(1).c_str());
    for (int i = 0; i < lines; ++i) {
      out("out line " + std::to_string(i) + " ......................................................\n");
      write(GetStdHandle(STD_ERROR_HANDLE),
            "err line " + std::to_string(i) + " ......................................................\n");
    }
    return 3;
  }
  if (mode == L"stdin") {
    std::size_t total = 0;
    char buffer[256];
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0) total += n;
    out("read " + std::to_string(total) + " bytes\n");
    return 0;
  }
  if (mode == L"exit") return _wtoi(arg(1).c_str());
  if (mode == L"bytes") {
    const std::string hex = utf8(arg(1));
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    }
    out(bytes);
    return 0;
  }
  if (mode == L"console") {
    out(GetConsoleWindow() ? "console window\n" : "no console window\n");
    return 0;
  }
  if (mode == L"sleep") {
    Sleep(INFINITE);
    return 0;
  }
  if (mode == L"holder") {
    // Ends at once while a helper keeps the inherited pipes open.
    if (!start_helper(L"sleep", arg(1))) return 50;
    out("partial\n");
    return 0;
  }
  if (mode == L"parent") {
    // Never ends, and neither does the helper it started.
    if (!start_helper(L"sleep", arg(1))) return 50;
    out("partial\n");
    Sleep(INFINITE);
    return 0;
  }
  if (mode == L"uri") {
    // A URI scheme's handler: keeps what it was given and tells the test.
    write_file(arg(2), utf8(arg(3)));
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, arg(1).c_str());
    if (!event) return 51;
    SetEvent(event);
    CloseHandle(event);
    return 0;
  }
  return fake_netsh(args);
}
