#include "shell/backend.h"

namespace shell {

std::shared_ptr<Backend> make_desktop_backend() { return nullptr; }

}  // namespace shell
