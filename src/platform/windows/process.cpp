#include "platform/process.hpp"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows/command_line.hpp"
#include "platform/windows/wide_text.hpp"

namespace kestrelvane::platform {
namespace {

using windows::system_error_description;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  ~Handle() { reset(); }

  HANDLE get() const { return handle_; }
  HANDLE* out() {
    reset();
    return &handle_;
  }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset(HANDLE handle = nullptr) {
    if (handle_) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

ProcessRun failed_to_start(DWORD error) {
  ProcessRun run;
  run.status = ProcessRun::Status::FailedToStart;
  run.error = system_error_description(error);
  return run;
}

// A pipe whose one end goes to the child. Both ends are created
// non-inheritable; the child's end is passed explicitly.
bool make_pipe(Handle& read, Handle& write) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  return CreatePipe(read.out(), write.out(), &attributes, 0) != FALSE;
}

bool make_inheritable(HANDLE handle) { return SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT); }

// Reads one pipe to its end on a thread of its own, so that a child filling
// one pipe while the other is read can never block.
struct PipeReader {
  HANDLE pipe = nullptr;
  bool keep = false;
  std::string data;

  static DWORD WINAPI run(void* self) {
    auto* reader = static_cast<PipeReader*>(self);
    char buffer[16 * 1024];
    DWORD n = 0;
    while (ReadFile(reader->pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
      if (reader->keep) reader->data.append(buffer, n);
    }
    return 0;
  }
};

DWORD remaining_ms(ULONGLONG deadline) {
  const ULONGLONG now = GetTickCount64();
  if (now >= deadline) return 0;
  return static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 0x7FFFFFFF));
}

}  // namespace

ProcessRun run_process(const std::filesystem::path& program, const std::vector<std::string>& args, ChildOutput output,
                       std::chrono::milliseconds time_limit) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max<long long>(time_limit.count(), 0));
  const bool capture = output == ChildOutput::Capture;

  const auto line = windows::build_command_line(windows::to_utf8(program.native()), args);
  if (!line) return failed_to_start(ERROR_INVALID_NAME);
  auto wide_line = windows::to_wide(*line);
  if (!wide_line) return failed_to_start(ERROR_NO_UNICODE_TRANSLATION);

  // The handles the child receives as its standard input, output and error.
  Handle in_read, in_write, out_read, out_write, err_read, err_write;
  std::vector<Handle> duplicated;
  HANDLE child_std[3] = {nullptr, nullptr, nullptr};
  if (capture) {
    if (!make_pipe(in_read, in_write) || !make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) {
      return failed_to_start(GetLastError());
    }
    in_write.reset();  // the child reads an empty input
    child_std[0] = in_read.get();
    child_std[1] = out_write.get();
    child_std[2] = err_write.get();
  } else {
    const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
      HANDLE own = GetStdHandle(ids[i]);
      if (own == nullptr || own == INVALID_HANDLE_VALUE) continue;  // a program without a console has none
      Handle copy;
      if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), copy.out(), 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        continue;
      }
      child_std[i] = copy.get();
      duplicated.push_back(std::move(copy));
    }
  }

  // Only these handles are inherited, whatever else this program holds.
  std::vector<HANDLE> inherited;
  for (HANDLE handle : child_std) {
    if (!handle || std::find(inherited.begin(), inherited.end(), handle) != inherited.end()) continue;
    if (!make_inheritable(handle)) return failed_to_start(GetLastError());
    inherited.push_back(handle);
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  std::vector<char> attribute_storage;
  if (!inherited.empty()) {
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = child_std[0];
    startup.StartupInfo.hStdOutput = child_std[1];
    startup.StartupInfo.hStdError = child_std[2];
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attribute_storage.resize(size);
    startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    if (!InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size)) {
      return failed_to_start(GetLastError());
    }
    if (!UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
      const DWORD error = GetLastError();
      DeleteProcThreadAttributeList(startup.lpAttributeList);
      return failed_to_start(error);
    }
  }

  // The child and whatever it starts share one job, so that a run cut off by
  // the time limit takes everything along.
  Handle job(CreateJobObjectW(nullptr, nullptr));

  PROCESS_INFORMATION info{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                      (inherited.empty() ? 0 : EXTENDED_STARTUPINFO_PRESENT);
  const BOOL created = CreateProcessW(program.c_str(), wide_line->data(), nullptr, nullptr, !inherited.empty(), flags,
                                      nullptr, nullptr, &startup.StartupInfo, &info);
  const DWORD create_error = GetLastError();
  if (startup.lpAttributeList) DeleteProcThreadAttributeList(startup.lpAttributeList);
  if (!created) return failed_to_start(create_error);
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  if (job && !AssignProcessToJobObject(job.get(), process.get())) job.reset();
  ResumeThread(thread.get());
  thread.reset();

  // Only the child holds the write ends now, so the end of a pipe means it
  // (and everything it started) has let go of it.
  in_read.reset();
  out_write.reset();
  err_write.reset();
  duplicated.clear();

  PipeReader readers[2];
  Handle reader_threads[2];
  std::vector<HANDLE> waits;
  if (capture) {
    readers[0] = PipeReader{out_read.get(), true, {}};
    readers[1] = PipeReader{err_read.get(), false, {}};
    for (int i = 0; i < 2; ++i) {
      reader_threads[i].reset(CreateThread(nullptr, 0, &PipeReader::run, &readers[i], 0, nullptr));
      if (!reader_threads[i]) {
        // Without a reader the child could block on a full pipe: read here.
        PipeReader::run(&readers[i]);
        continue;
      }
      waits.push_back(reader_threads[i].get());
    }
  }
  waits.push_back(process.get());

  const DWORD waited = WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), TRUE,
                                              remaining_ms(deadline));
  const bool finished = waited < WAIT_OBJECT_0 + waits.size();

  ProcessRun run;
  if (!finished) {
    if (job) TerminateJobObject(job.get(), 1);
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    // Whatever still holds a pipe outside the job must not keep us waiting.
    waits.pop_back();
    if (!waits.empty() &&
        WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), TRUE, 5000) == WAIT_TIMEOUT) {
      for (HANDLE reader : waits) CancelSynchronousIo(reader);
      WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), TRUE, INFINITE);
    }
    run.status = ProcessRun::Status::TimedOut;
    return run;  // a cut-off run's partial output is not used
  }

  DWORD exit_code = 0;
  GetExitCodeProcess(process.get(), &exit_code);
  run.status = ProcessRun::Status::Exited;
  run.exit_code = static_cast<int>(exit_code);
  run.output = std::move(readers[0].data);
  return run;
}

}  // namespace kestrelvane::platform
