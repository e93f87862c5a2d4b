#pragma once

// One running instance per user session: a GApplication with the application's id on the session
// bus. A later launch hands its arguments and working directory to the running instance, which
// gets them on its main loop, and then ends. Without a session bus every launch runs alone.

#include <functional>
#include <string>
#include <vector>

#include "util/result.h"

typedef struct _GApplication GApplication;

namespace vandrel {

class SingleInstance {
 public:
  // Gets a later launch's argument list (its program path first) and working directory.
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  SingleInstance(std::string id, Handler on_second_launch);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  enum class Role {
    kPrimary,     // this is the only instance: it goes on, and later launches reach the handler
    kHandedOver,  // another instance runs and has the arguments: this launch ends
  };
  // Call once, on the main thread, before the main loop runs.
  Result<Role> start(int argc, char** argv);

 private:
  static int on_command_line(GApplication*, void* command_line, void* self);

  Handler on_second_launch_;
  GApplication* application_ = nullptr;
};

}  // namespace vandrel
