#pragma once

#include <string>
#include <thread>

// libsigrok's log, which is one for the process. Nothing of it goes to
// stderr; its last warning or error is kept for the thread that logged it,
// for the failure messages.

// Takes libsigrok's log from here on. Idempotent.
void ListenToLibsigrok();

// Forgets what libsigrok said on this thread.
void ForgetWarning();

// " libsigrok says: ..." if it said anything on the thread since it last
// called ForgetWarning, else "".
std::string WhatLibsigrokSaid(std::thread::id thread = std::this_thread::get_id());

// Whether libsigrok, on the thread since it last called ForgetWarning, told
// of a send or receive on the device's connection that failed: the device
// dropped it.
bool ConnectionLost(std::thread::id thread = std::this_thread::get_id());
