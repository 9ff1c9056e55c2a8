/*
 * Defines the record that holds the run's state and binds the modules' names to parts of it.
 */
#include "services/services_state.h"

namespace svc {

ServicesState services;

ScreenState& screen = services.screen;
WorldWindow& worldWindow = services.worldWindow;
CurrentPoint& currentPoint = services.currentPoint;
ConsoleState& console = services.console;
StartState& startState = services.startState;
std::uint16_t& failureNumber = services.failureNumber;

}  // namespace svc
