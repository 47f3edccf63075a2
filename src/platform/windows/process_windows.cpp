#include <windows.h>

#include <map>
#include <string>

#include "platform/process.h"

namespace {

std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// One argument quoted the way the C runtime splits a command line, so each
// argument arrives exactly as given.
void appendQuoted(std::wstring& cmd, const std::wstring& arg) {
  if (!cmd.empty()) cmd.push_back(L' ');
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    cmd += arg;
    return;
  }
  cmd.push_back(L'"');
  for (size_t i = 0;; i++) {
    size_t slashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      i++;
      slashes++;
    }
    if (i == arg.size()) {
      cmd.append(slashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      cmd.append(slashes * 2 + 1, L'\\');
    } else {
      cmd.append(slashes, L'\\');
    }
    cmd.push_back(arg[i]);
  }
  cmd.push_back(L'"');
}

std::wstring envBlock(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::map<std::wstring, std::wstring> vars;  // names compared as given; overrides replace
  LPWCH block = GetEnvironmentStringsW();
  for (LPWCH p = block; p && *p; p += wcslen(p) + 1) {
    std::wstring kv = p;
    size_t eq = kv.find(L'=', 1);
    if (eq != std::wstring::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  if (block) FreeEnvironmentStringsW(block);
  for (const auto& [k, v] : overrides) vars[wide(k)] = wide(v);
  std::wstring out;
  for (const auto& [k, v] : vars) {
    out += k + L"=" + v;
    out.push_back(L'\0');
  }
  out.push_back(L'\0');
  return out;
}

class WinChild : public ChildProcess {
 public:
  WinChild(PROCESS_INFORMATION pi, HANDLE out, HANDLE errH, HANDLE job) : pi_(pi), out_(out), err_(errH), job_(job) {}
  ~WinChild() override {
    if (job_) CloseHandle(job_);
    CloseHandle(out_);
    CloseHandle(err_);
    CloseHandle(pi_.hThread);
    CloseHandle(pi_.hProcess);
  }
  int64_t pid() const override { return pi_.dwProcessId; }
  int64_t read(ChildStream s, char* buf, size_t n) override {
    DWORD got = 0;
    if (!ReadFile(s == ChildStream::Out ? out_ : err_, buf, static_cast<DWORD>(n), &got, nullptr)) return 0;
    return got;
  }
  void waitEnded() override { WaitForSingleObject(pi_.hProcess, INFINITE); }
  ChildExit collect() override {
    DWORD code = 0;
    if (!GetExitCodeProcess(pi_.hProcess, &code)) return {0, "wait failed"};
    // Exit codes are unsigned 32-bit numbers on this platform.
    if (code == 0) return {0, ""};
    return {static_cast<int64_t>(code), "exit status " + std::to_string(code)};
  }
  // The job holds every process the game started, also those whose parent
  // has already ended (which a walk of the parent links would miss).
  void killTree() override {
    if (job_ && TerminateJobObject(job_, 1)) return;
    std::wstring cmd = L"taskkill /PID " + std::to_wstring(pi_.dwProcessId) + L" /T /F";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION kpi{};
    if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &kpi)) {
      WaitForSingleObject(kpi.hProcess, INFINITE);
      CloseHandle(kpi.hThread);
      CloseHandle(kpi.hProcess);
    }
  }

 private:
  PROCESS_INFORMATION pi_;
  HANDLE out_, err_;
  HANDLE job_;  // null when the process could not be put in a job
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::start(const ProcessSpec& plan) {
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outR, outW, errR, errW;
  if (!CreatePipe(&outR, &outW, &sa, 0)) return err("CreatePipe failed");
  if (!CreatePipe(&errR, &errW, &sa, 0)) {
    CloseHandle(outR);
    CloseHandle(outW);
    return err("CreatePipe failed");
  }
  SetHandleInformation(outR, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errR, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);

  std::wstring cmd;
  appendQuoted(cmd, wide(plan.program));
  for (const auto& a : plan.args) appendQuoted(cmd, wide(a));
  std::wstring env = envBlock(plan.env);
  std::wstring dir = wide(plan.workDir);
  std::wstring program = wide(plan.program);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = outW;
  si.hStdError = errW;
  PROCESS_INFORMATION pi{};
  // Started suspended and put in a job of its own before it runs, so that
  // nothing it starts escapes the job. Without a job (an older system that
  // refuses nested jobs) stopping falls back to taskkill's tree walk.
  BOOL ok =
      CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
                     env.data(), dir.empty() ? nullptr : dir.c_str(), &si, &pi);
  DWORD lastError = GetLastError();
  HANDLE job = nullptr;
  if (ok) {
    job = CreateJobObjectW(nullptr, nullptr);
    if (job && !AssignProcessToJobObject(job, pi.hProcess)) {
      CloseHandle(job);
      job = nullptr;
    }
    ResumeThread(pi.hThread);
  }
  CloseHandle(outW);
  CloseHandle(errW);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!ok) {
    CloseHandle(outR);
    CloseHandle(errR);
    return err("CreateProcess error " + std::to_string(lastError));
  }
  return std::unique_ptr<ChildProcess>(new WinChild(pi, outR, errR, job));
}
