#pragma once

// The desktop shell's content, filled in from the application context.

#include "context/app_context.h"
#include "platform/shell_content.h"

namespace vandrel {

// Takes the context over: the pages, their scripts and the access rules stay with the content's
// functions for as long as the shell keeps them. A page call is admitted by the context's access
// table (admit_page_call), the calling page's window standing for its web view.
ShellContent shell_content(AppContext context);

}  // namespace vandrel
