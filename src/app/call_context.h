// One call's state: a slice for each phase that writes it. The phases below app/ take the slices
// they write by reference and the ones they only read as const, so a phase's signature says which
// part of the call it owns; only the program's top holds them all together.
#pragma once

#include "call/another_download.h"
#include "call/caller_input.h"
#include "call/driver_launch.h"
#include "call/file_request.h"
#include "call/host_environment.h"
#include "call/open_files.h"
#include "call/time_allowance.h"
#include "call/transfer_estimate.h"
#include "call/trap.h"
#include "downloads/protocols.h"
#include "host/host_files.h"

namespace corvane {

struct CallContext {
  HostEnvironment host;       // host_environment
  HostFiles host_files;       // host_files
  OpenFiles open_files;       // host_files, file_request, driver_launch
  TimeAllowance time;         // main_sequence
  CallerInput input;          // caller_input
  ProtocolMenu menu;          // protocols
  FileRequest request;        // file_request
  TransferEstimate estimate;  // transfer_estimate
  DriverLaunch launch;        // driver_launch
  AnotherDownload question;   // accounting
  TrapState trap;             // the error trap and the recovery scopes
};

}  // namespace corvane
