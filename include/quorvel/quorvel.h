// Quorvel's library interface: what a program needs to select a part, load
// images and run the device operations on a programmer, without the window
// or the command line. examples/write_flash.cpp shows it in use.
//
//  - quorvel/part.h, quorvel/programmer.h, quorvel/programmer_search.h: the
//    part description, the one programmer interface and how operations find
//    their programmer.
//  - A station (station::Station::Build) owns the hardware, real or
//    simulated, and the programming context the operations run on; its
//    registry of programmer families decides which programmer answers.
//  - The catalogue (chipdb::LoadCatalogue, chipdb::SelectPartByCaption)
//    selects the part; LoadBufferFile / SaveBufferFile move images.
//  - The operations (ReadSignature, EraseChip, ReadFlash, WriteFlash,
//    VerifyFlash, ReadEeprom, WriteEeprom, VerifyEeprom, ProgramFuses,
//    LockChip, RunAuto, ...) run in the operation frame and return a Result
//    (quorvel/result.h: outcome, error code, message in both languages,
//    address or step); they talk to the operator only through the
//    OperatorPort the station was built with.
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
#include "quorvel/part.h"
#include "quorvel/programmer.h"
#include "quorvel/programmer_search.h"
#include "quorvel/result.h"
#include "station/station.h"
