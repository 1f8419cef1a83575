// The host's record layouts and its service table, as the gauge and the
// host stand-in both see them.
//
// On 32-bit Windows every record is laid out word for word as the host
// reads it; the static_asserts below pin that. The native build keeps the
// same fields in the same order with native pointer width.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

struct HostGaugeHeader;
struct HostElementHeader;
struct HostPanelServices;

// A host variable: the host fills everything but the id. The host packs it
// on 4-byte boundaries (32-bit Windows would otherwise align the doubles to
// 8); elsewhere it keeps natural alignment, so that a native pointer field
// is never misaligned.
#if defined(_WIN32) && defined(__i386__)
#pragma pack(push, 4)
#endif
struct HostVariable {
  std::int32_t Id;
  void* Pointer;
  std::uint32_t Type;
  double Value;
  double PreviousValue;
};
#if defined(_WIN32) && defined(__i386__)
#pragma pack(pop)
#endif

using ModuleRoutine = void(HOSTCALL*)();
using GaugeCallback = void(HOSTCALL*)();
using GaugeArgCallback = void(HOSTCALL*)(std::uint32_t);
using ElementUpdateCallback = double(HOSTCALL*)(HostVariable*);

struct HostLinkage {
  std::uint32_t ModuleId;
  ModuleRoutine ModuleInit;
  ModuleRoutine ModuleDeinit;
  std::uint32_t Words4To6[3];
  HostGaugeHeader* Gauges[2];  // zero-terminated
};

struct HostImportEntry {
  std::uint32_t EntryId;
  HostPanelServices* Services;
};

constexpr std::uint32_t ImportEntryPanelServices = 0x0F;
constexpr std::uint32_t ModuleIdGauges = 0x13;
constexpr std::uint32_t GaugeHeaderVersion = 610;

struct HostGaugeHeader {
  std::uint32_t HeaderVersion;
  const char* Name;
  HostElementHeader** ElementList;  // address of the word holding the first element
  GaugeCallback Query;
  GaugeArgCallback Install;
  GaugeCallback Init;
  GaugeCallback Update;
  GaugeArgCallback Generate;
  GaugeCallback Draw;
  GaugeCallback Kill;
  std::uint32_t Word11;
  std::uint32_t Word12;
  std::uint32_t Words13To22[10];
};

constexpr std::uint32_t ElementTypeImage = 0;
constexpr std::uint32_t ElementTypeUpdate = 4;

// The fifteen words every element begins with.
struct HostElementHeader {
  std::uint32_t ElementType;
  std::uint32_t ResourceId;
  std::uint32_t Words3To8[6];
  HostGaugeHeader* Gauge;
  std::uint32_t Word10;
  HostElementHeader** NextElements;  // zero-terminated list, or null
  std::uint32_t Word12;
  std::uint32_t ImageFlags;
  std::uint32_t Words14To15[2];
};

// Element type 0: a static image. The host stores the address of its own
// image record in Image when it installs the element.
struct HostImageElement {
  HostElementHeader Header;
  void* Image;
  std::uint32_t Words17To20[4];
};

// Element type 4: an element whose update callback the host runs with the
// element's source variable, refreshed just before.
struct HostUpdateElement {
  HostElementHeader Header;
  HostVariable Source;
  ElementUpdateCallback Update;
  std::uint32_t Words24To28[5];
  std::uint32_t Word29;
  std::uint32_t Words30To34[5];
};

constexpr std::uint32_t MouseRectParent = 1;
constexpr std::uint32_t MouseRectParentEnd = 3;
constexpr std::uint32_t MouseRectListEnd = 0;

struct HostMouseRect {
  std::uint32_t Kind;
  std::int32_t Box[4];
  std::int32_t Cursor;
  std::uint32_t Words7To11[5];
};

// The host's image record for an installed static image: bytes 4 to 11
// hold its width and height.
struct HostImageRecord {
  std::uint32_t Flags;
  std::uint32_t Width;
  std::uint32_t Height;
};

using ElementListQueryFn = void(HOSTCALL*)(HostElementHeader*);
using ElementListInstallFn = void(HOSTCALL*)(HostElementHeader*, std::uint32_t);
using ElementListInitialiseFn = void(HOSTCALL*)(HostElementHeader*);
using ElementListUpdateFn = void(HOSTCALL*)(HostElementHeader*);
using ElementListGenerateFn = void(HOSTCALL*)(HostElementHeader*, std::uint32_t);
using ElementListDrawFn = void(HOSTCALL*)(HostElementHeader*);
using ElementListKillFn = void(HOSTCALL*)(HostElementHeader*);
using MouseListInstallFn = void(HOSTCALL*)(HostMouseRect*, HostGaugeHeader*, void*);
using MouseListRegisterFn = void(HOSTCALL*)(HostMouseRect*, HostGaugeHeader*);
using MouseListUnregisterFn = void(HOSTCALL*)(HostMouseRect*, HostGaugeHeader*);
using VariableInitialiseFn = void(HOSTCALL*)(HostVariable*);
using VariableLookupFn = void(HOSTCALL*)(HostVariable*);

// The host's service table. The module calls its entries by position; the
// positions it never calls are kept as untyped words.
struct HostPanelServices {
  void* Entries0To23[24];
  ElementListQueryFn ElementListQuery;            // 24
  ElementListInstallFn ElementListInstall;        // 25
  ElementListInitialiseFn ElementListInitialise;  // 26
  ElementListUpdateFn ElementListUpdate;          // 27
  ElementListGenerateFn ElementListGenerate;      // 28
  ElementListDrawFn ElementListDraw;              // 29
  void* Entry30;
  ElementListKillFn ElementListKill;          // 31
  MouseListInstallFn MouseListInstall;        // 32
  MouseListRegisterFn MouseListRegister;      // 33
  MouseListUnregisterFn MouseListUnregister;  // 34
  void* Entries35To37[3];
  VariableInitialiseFn VariableInitialise;  // 38
  void* Entry39;
  VariableLookupFn VariableLookup;  // 40
};

constexpr int HostServiceCount = 41;
static_assert(sizeof(HostPanelServices) == HostServiceCount * sizeof(void*));

#if defined(_WIN32) && defined(__i386__)
static_assert(sizeof(HostVariable) == 28);
static_assert(offsetof(HostVariable, Pointer) == 4);
static_assert(offsetof(HostVariable, Type) == 8);
static_assert(offsetof(HostVariable, Value) == 12);
static_assert(offsetof(HostVariable, PreviousValue) == 20);
static_assert(sizeof(HostLinkage) == 8 * 4);
static_assert(offsetof(HostLinkage, Gauges) == 6 * 4);
static_assert(sizeof(HostImportEntry) == 2 * 4);
static_assert(sizeof(HostGaugeHeader) == 22 * 4);
static_assert(offsetof(HostGaugeHeader, Query) == 3 * 4);
static_assert(offsetof(HostGaugeHeader, Kill) == 9 * 4);
static_assert(offsetof(HostGaugeHeader, Word12) == 11 * 4);
static_assert(sizeof(HostElementHeader) == 15 * 4);
static_assert(offsetof(HostElementHeader, Gauge) == 8 * 4);
static_assert(offsetof(HostElementHeader, NextElements) == 10 * 4);
static_assert(offsetof(HostElementHeader, ImageFlags) == 12 * 4);
static_assert(sizeof(HostImageElement) == 20 * 4);
static_assert(offsetof(HostImageElement, Image) == 15 * 4);
static_assert(sizeof(HostUpdateElement) == 34 * 4);
static_assert(offsetof(HostUpdateElement, Source) == 15 * 4);
static_assert(offsetof(HostUpdateElement, Update) == 22 * 4);
static_assert(offsetof(HostUpdateElement, Word29) == 28 * 4);
static_assert(sizeof(HostMouseRect) == 11 * 4);
static_assert(offsetof(HostPanelServices, ElementListQuery) == 24 * 4);
static_assert(offsetof(HostPanelServices, ElementListKill) == 31 * 4);
static_assert(offsetof(HostPanelServices, MouseListInstall) == 32 * 4);
static_assert(offsetof(HostPanelServices, VariableInitialise) == 38 * 4);
static_assert(offsetof(HostPanelServices, VariableLookup) == 40 * 4);
#endif
