// The cartoon's routines. They take no arguments and return nothing: inputs
// and results pass through the fields of `state`.
#pragma once

#include "cartoon/cartoon_state.h"
#include "services/lifecycle.h"

namespace cartoon {

// Thrown by a frame commit that reads Enter: the scene stops at once.
struct SceneAbandoned {};

// What the start-up runs: the state reset to all zero, then runCartoon.
const svc::ProgramEntry& programEntry();

void runCartoon();    // does not return: the program ends inside the replay
void setUpCartoon();  // its first part: the start-up line, the graphics screen and the window
void commitFrame();
void replayLoop();  // does not return
void paceFrame();
void drawScene();
void drawCross();
void bandPhase();
void drawLeaf();
void drawRing();
void drawSpokeArcs();

}  // namespace cartoon
