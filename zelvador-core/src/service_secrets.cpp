#include "service.hpp"

namespace zelvador {

// The credential store's interface comes with the secret store itself; until
// it is here no entry can be reached, so there is nothing to delete.
void Service::delete_secret(std::string_view) {}

}  // namespace zelvador
