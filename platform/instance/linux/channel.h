#pragma once

#include "local_socket.h"
#include "peer.h"
#include "platform/instance/status.h"
#include "runtime_directory.h"
#include "status_directory.h"

// How the drivers and the control tool find each other, with access control on both ends.
//
// Single instance: one driver per user and profile directory. It holds a lock on a file in the
// user's private runtime directory (runtime_directory.h) and listens on a socket beside it, through
// which a later start asks it to show its dialog. Nobody but the user can reach either, so no other
// account can take the name first or flood it.
//
// Status: each driver also listens on a socket in the profile directory's status directory
// (status_directory.h), which only the accounts that may use the profile directory can enter.
// Both ends check the other's credentials all the same: a driver answers only accounts that may
// use the profile directory (its owner, its group, root, the driver's own user), and the control
// tool believes only such a driver.
//
// Every connection is non-blocking and every wait bounded: a peer that does not answer costs a
// bounded moment, never a hang (local_socket.h). The status query itself is status_query.cpp.
