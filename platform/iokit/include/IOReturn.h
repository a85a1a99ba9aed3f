// IOKit result codes and the service messages the system uses, with the values of the platform
// the system was written for (the driver logs and compares them as numbers).
#pragma once

#include <cstdint>
#include <string>

// Signed, so any code built with the high bit set reads as a negative number. Test for failure
// with `!= kIOReturnSuccess`; a test such as `> 0` would miss every failure code below.
typedef int32_t IOReturn;
typedef uint32_t IOOptionBits;

// The OR is done on unsigned operands, because 0xE0000000 does not fit a positive int32_t, and the
// cast then keeps the same 32 bits. For example, code 0x2bc gives 0xE00002BC, which is -536870212
// as an IOReturn. To show the familiar hex form, convert back to uint32_t first.
#define QX_IORETURN(code) static_cast<IOReturn>(0xE0000000u | (code))

// Zero, and the one result not built with QX_IORETURN, so it can't coincide with a failure code.
constexpr IOReturn kIOReturnSuccess = 0;
// Stands apart from the other failures, which run from 0x2bc to 0x2f0; a range check on that run
// would not catch it.
constexpr IOReturn kIOReturnInvalid = QX_IORETURN(0x001);
constexpr IOReturn kIOReturnError = QX_IORETURN(0x2bc);
constexpr IOReturn kIOReturnNoMemory = QX_IORETURN(0x2bd);
constexpr IOReturn kIOReturnNoResources = QX_IORETURN(0x2be);
constexpr IOReturn kIOReturnIPCError = QX_IORETURN(0x2bf);
constexpr IOReturn kIOReturnNoDevice = QX_IORETURN(0x2c0);
constexpr IOReturn kIOReturnNotPrivileged = QX_IORETURN(0x2c1);
constexpr IOReturn kIOReturnBadArgument = QX_IORETURN(0x2c2);
constexpr IOReturn kIOReturnLockedRead = QX_IORETURN(0x2c3);
constexpr IOReturn kIOReturnLockedWrite = QX_IORETURN(0x2c4);
constexpr IOReturn kIOReturnExclusiveAccess = QX_IORETURN(0x2c5);
constexpr IOReturn kIOReturnBadMessageID = QX_IORETURN(0x2c6);
constexpr IOReturn kIOReturnUnsupported = QX_IORETURN(0x2c7);
constexpr IOReturn kIOReturnVMError = QX_IORETURN(0x2c8);
constexpr IOReturn kIOReturnInternalError = QX_IORETURN(0x2c9);
constexpr IOReturn kIOReturnIOError = QX_IORETURN(0x2ca);
// The numbering skips 0x2cb here and 0x2dc further down. Each code is therefore written out, and
// turning the list into a counting enum would shift every value after a gap.
constexpr IOReturn kIOReturnCannotLock = QX_IORETURN(0x2cc);
constexpr IOReturn kIOReturnNotOpen = QX_IORETURN(0x2cd);
constexpr IOReturn kIOReturnNotReadable = QX_IORETURN(0x2ce);
constexpr IOReturn kIOReturnNotWritable = QX_IORETURN(0x2cf);
constexpr IOReturn kIOReturnNotAligned = QX_IORETURN(0x2d0);
constexpr IOReturn kIOReturnBadMedia = QX_IORETURN(0x2d1);
constexpr IOReturn kIOReturnStillOpen = QX_IORETURN(0x2d2);
constexpr IOReturn kIOReturnRLDError = QX_IORETURN(0x2d3);
constexpr IOReturn kIOReturnDMAError = QX_IORETURN(0x2d4);
constexpr IOReturn kIOReturnBusy = QX_IORETURN(0x2d5);
constexpr IOReturn kIOReturnTimeout = QX_IORETURN(0x2d6);
constexpr IOReturn kIOReturnOffline = QX_IORETURN(0x2d7);
constexpr IOReturn kIOReturnNotReady = QX_IORETURN(0x2d8);
constexpr IOReturn kIOReturnNotAttached = QX_IORETURN(0x2d9);
constexpr IOReturn kIOReturnNoChannels = QX_IORETURN(0x2da);
constexpr IOReturn kIOReturnNoSpace = QX_IORETURN(0x2db);
constexpr IOReturn kIOReturnPortExists = QX_IORETURN(0x2dd);
constexpr IOReturn kIOReturnCannotWire = QX_IORETURN(0x2de);
constexpr IOReturn kIOReturnNoInterrupt = QX_IORETURN(0x2df);
constexpr IOReturn kIOReturnNoFrames = QX_IORETURN(0x2e0);
constexpr IOReturn kIOReturnMessageTooLarge = QX_IORETURN(0x2e1);
constexpr IOReturn kIOReturnNotPermitted = QX_IORETURN(0x2e2);
constexpr IOReturn kIOReturnNoPower = QX_IORETURN(0x2e3);
constexpr IOReturn kIOReturnNoMedia = QX_IORETURN(0x2e4);
constexpr IOReturn kIOReturnUnformattedMedia = QX_IORETURN(0x2e5);
constexpr IOReturn kIOReturnUnsupportedMode = QX_IORETURN(0x2e6);
constexpr IOReturn kIOReturnUnderrun = QX_IORETURN(0x2e7);
constexpr IOReturn kIOReturnOverrun = QX_IORETURN(0x2e8);
constexpr IOReturn kIOReturnDeviceError = QX_IORETURN(0x2e9);
constexpr IOReturn kIOReturnNoCompletion = QX_IORETURN(0x2ea);
constexpr IOReturn kIOReturnAborted = QX_IORETURN(0x2eb);
constexpr IOReturn kIOReturnNoBandwidth = QX_IORETURN(0x2ec);
constexpr IOReturn kIOReturnNotResponding = QX_IORETURN(0x2ed);
constexpr IOReturn kIOReturnIsoTooOld = QX_IORETURN(0x2ee);
constexpr IOReturn kIOReturnIsoTooNew = QX_IORETURN(0x2ef);
constexpr IOReturn kIOReturnNotFound = QX_IORETURN(0x2f0);

// Messages from a service to its clients and interest handlers.
constexpr uint32_t kIOMessageServiceIsTerminated = 0xE0000010;
// Messages are unsigned but share the 0xE0000000 range with the results above. None of the values
// coincide, yet a message is not a failure and should not be passed where an IOReturn is expected.
constexpr uint32_t kIOMessageServiceIsRequestingClose = 0xE0000100;
constexpr uint32_t kIOMessageServiceWasClosed = 0xE0000110;
constexpr uint32_t kIOMessageServicePropertyChange = 0xE0000130;
constexpr uint32_t kIOMessageSystemWillSleep = 0xE0000280;
// Sent before kIOMessageSystemHasPoweredOn on wake although its number is higher (0x320 against
// 0x300). Compare messages for equality only; their numeric order says nothing about the order of
// events.
constexpr uint32_t kIOMessageSystemWillPowerOn = 0xE0000320;
constexpr uint32_t kIOMessageSystemHasPoweredOn = 0xE0000300;

// A short text for a result ("kIOReturnNotAttached"), or its number in hex when unknown.
std::string IOReturnName(IOReturn result);
