/*
 * Linux process helpers: finding the running program through /proc/self/exe, overwriting it
 * through replace_file, replacing the process image with execv, running work on a thread with a
 * chosen stack size, and ending without destructors. program_path caches its answer for the life
 * of the process.
 */
#include "platform/program.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/replace_file.h"

namespace tidewell::platform {
namespace {

void* run_work(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}

}  // namespace

std::optional<std::filesystem::path> program_path() {
  // The link is read only once, so a failed or relative reading stays nullopt for good.
  static const std::optional<std::filesystem::path> path = []() -> std::optional<std::filesystem::path> {
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !target.is_absolute()) return std::nullopt;
    return target;
  }();
  return path;
}

bool replace_program(const std::filesystem::path& program, std::string_view bytes, FileOps& files) {
  struct stat st;
  // lstat does not follow links, so a symlink is refused; only a regular file is replaced.
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Replacements cut short left their files here, each maybe a whole program.
  remove_temporary_files_of(program, files);
  return replace_file(program, bytes, st.st_mode & 07777, files).ok();
}

int reexecute(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  sigset_t none;
  sigset_t previous_mask;
  sigemptyset(&none);
  // execv keeps the calling thread's signal mask, so the mask is emptied first and the new image
  // starts with nothing blocked.
  pthread_sigmask(SIG_SETMASK, &none, &previous_mask);

  ::execv(program.c_str(), argv.data());
  const int error = errno;
  // The old mask comes back only when execv fails and returns.
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  return error;
}

bool run_on_own_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
                 pthread_create(&thread, &attributes, run_work,
                                const_cast<std::function<void()>*>(&work)) == 0;
  pthread_attr_destroy(&attributes);
  // The thread is joined before returning, so the borrowed `work` outlives its use on the other
  // stack.
  if (started) pthread_join(thread, nullptr);
  return started;
}

void end_process(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace tidewell::platform
