/*
 * Wraps a GApplication that handles command lines. start() registers it on the session bus. A
 * launch that finds the id already owned forwards its command line through g_application_run, and
 * the primary instance receives it in on_command_line, which passes the arguments and working
 * directory to the handler.
 */
#include "platform/linux/single_instance.h"

#include <gio/gio.h>

namespace vandrel {

SingleInstance::SingleInstance(std::string id, Handler on_second_launch)
    : on_second_launch_(std::move(on_second_launch)),
      application_(g_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE)) {
  // The handler gets this object as user data. The destructor therefore disconnects it before the
  // unref, so no emission reaches a destroyed object.
  g_signal_connect(application_, "command-line", G_CALLBACK(&SingleInstance::on_command_line),
                   this);
}

SingleInstance::~SingleInstance() {
  g_signal_handlers_disconnect_by_data(application_, this);
  g_object_unref(application_);
}

Result<SingleInstance::Role> SingleInstance::start(int argc, char** argv) {
  GError* error = nullptr;
  // Without a session bus this registers nothing and the launch runs alone.
  if (!g_application_register(application_, nullptr, &error)) {
    std::string text = std::string("cannot register the single instance: ") + error->message;
    g_error_free(error);
    return make_error(std::move(text));
  }
  if (!g_application_get_is_remote(application_)) return Role::kPrimary;
  // Sends the arguments and the working directory and waits until the running instance took them.
  g_application_run(application_, argc, argv);
  return Role::kHandedOver;
}

int SingleInstance::on_command_line(GApplication*, void* command_line_pointer, void* self) {
  auto* instance = static_cast<SingleInstance*>(self);
  auto* command_line = static_cast<GApplicationCommandLine*>(command_line_pointer);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  // The arguments are copied before g_strfreev frees the array.
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  if (instance->on_second_launch_)
    instance->on_second_launch_(std::move(args), cwd != nullptr ? cwd : "");
  // This becomes the exit status of the launch that handed over.
  return 0;
}

}  // namespace vandrel
