#pragma once

// Raised between two calls, or out of a wait, once the operator asked the
// run in progress to stop.
struct RunStopped
{
};
