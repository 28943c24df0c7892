// Quorvel's library interface: what a program needs to select a part, load
// images and run the device operations on a programmer, without the window
// or the command line. examples/write_flash.cpp shows it in use.
//
//  - quorvel/session.h: the domain functions. A Session (Session::Open over
//    a station::StationConfig) holds one programmer, real or simulated, and
//    the part catalogue; FindPart gives a Part, LoadImage an Image, and
//    WriteFlash, VerifyFlash, ReadFlash, WriteEeprom, VerifyEeprom,
//    ReadEeprom, EraseChip and ReadSignature run on them with per-call
//    options and a ProgressSink, returning a Result (quorvel/result.h:
//    outcome, error code, message in both languages, address or step).
//  - quorvel/cable.h: the bit-bang cables' typed configuration.
//  - quorvel/part.h, quorvel/programmer.h, quorvel/programmer_search.h: the
//    part description, the one programmer interface and how operations find
//    their programmer; the station's registry of programmer families
//    (station/station.cpp) decides which programmer answers.
//  - The front ends' own layer below it: the programming context
//    (core/context.h) that the window's pages and the command line's
//    commands share, with the same operations taking it (core/engine.h,
//    core/flash_ops.h, core/fuse_ops.h, core/auto_sequence.h) and the
//    OperatorPort through which they show boxes and log lines.
#pragma once

#include "chipdb/catalogue.h"
#include "chipdb/data_folder.h"
#include "core/auto_sequence.h"
#include "core/context.h"
#include "core/engine.h"
#include "core/flash_ops.h"
#include "core/fuse_ops.h"
#include "core/operation.h"
#include "core/operator_port.h"
#include "files/buffer_files.h"
#include "quorvel/cable.h"
#include "quorvel/part.h"
#include "quorvel/programmer.h"
#include "quorvel/programmer_search.h"
#include "quorvel/result.h"
#include "quorvel/session.h"
#include "station/station.h"
