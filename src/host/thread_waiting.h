// How long an idle OpenMP thread spins before it sleeps, when the user has not said.
#pragma once

namespace korvan {

// The first call of the program entry. When neither OMP_WAIT_POLICY nor GOMP_SPINCOUNT is set,
// the program starts itself again (same arguments, same process) with a short spin set, because
// the OpenMP runtime reads its settings only when it is loaded; the setting is then taken out of
// the environment again, so that scripts and the programs they start see the user's environment.
// Returns normally in every other case (a setting of the user's, or no way to start again).
void UseDefaultThreadWaiting(char** argv);

}  // namespace korvan
