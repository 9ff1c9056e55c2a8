#include "cartoon/cartoon_state.h"

namespace cartoon {

CartoonState state;

}  // namespace cartoon
