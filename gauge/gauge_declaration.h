// One gauge's declaration to the host, the same for every gauge of the
// project but for its name, its seven callbacks and its trigger's update:
// the gauge header, the element list (the 1x1 backdrop, then the trigger
// element on the gear position), the module's three host variables and the
// mouse list. Also the host-service sequences each callback begins with,
// which a gauge follows with its own work.
//
// A gauge defines its declaration as a constinit record built by
// DeclareGauge, so that the host can read every word straight from the
// loaded image before any code of the module has run. The module never
// writes these records; the host fills the words that are its own (the
// service slot, the variable records, the backdrop's image word, the
// trigger's source variable).
#pragma once

#include <cstdint>

#include "gauge/gauge_module.h"

// The routines a gauge header names, in the header's order.
struct GaugeRoutines {
  GaugeCallback Query;
  GaugeArgCallback Install;
  GaugeCallback Init;
  GaugeCallback Update;
  GaugeArgCallback Generate;
  GaugeCallback Draw;
  GaugeCallback Kill;
};

struct GaugeDeclaration {
  HostGaugeHeader Header;
  HostElementHeader* ElementListHead;
  HostImageElement Backdrop;
  HostElementHeader* BackdropNextList[2];
  HostUpdateElement Trigger;  // its source variable is 332
  HostVariable TickCount;
  HostVariable Airspeed;
  HostVariable GearLever;
  HostMouseRect MouseRects[3];
};

// A variable record as the host expects it before its initialise: only the id.
consteval HostVariable UnboundVariable(std::int32_t Id) {
  return {.Id = Id, .Pointer = nullptr, .Type = 0, .Value = 0.0, .PreviousValue = 0.0};
}

// Self is the record being initialised: the records point at each other, so
// the addresses are taken from where the result will lie.
consteval GaugeDeclaration DeclareGauge(GaugeDeclaration& Self, const char* Name,
                                        const GaugeRoutines& Routines,
                                        ElementUpdateCallback TriggerUpdate) {
  const auto ElementHeader = [&Self](std::uint32_t Type, HostElementHeader** NextElements) {
    return HostElementHeader{
        .ElementType = Type,
        .ResourceId = BackdropBitmapId,
        .Words3To8 = {0, 0, 0, 0, 0, 0},
        .Gauge = &Self.Header,
        .Word10 = 0,
        .NextElements = NextElements,
        .Word12 = 0,
        .ImageFlags = 1,
        .Words14To15 = {0, 0},
    };
  };
  // One empty parent rectangle and no mouse routine: the gauge answers no
  // mouse action, but the host expects every gauge to hand it a list.
  const auto MouseRect = [](std::uint32_t Kind) {
    return HostMouseRect{
        .Kind = Kind, .Box = {0, 0, 0, 0}, .Cursor = -1, .Words7To11 = {0, 0, 0, 0, 0}};
  };

  return {
      .Header =
          {
              .HeaderVersion = GaugeHeaderVersion,
              .Name = Name,
              .ElementList = &Self.ElementListHead,
              .Query = Routines.Query,
              .Install = Routines.Install,
              .Init = Routines.Init,
              .Update = Routines.Update,
              .Generate = Routines.Generate,
              .Draw = Routines.Draw,
              .Kill = Routines.Kill,
              .Word11 = 0,
              .Word12 = 1,
              .Words13To22 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
          },
      .ElementListHead = &Self.Backdrop.Header,
      // The 1x1 image: it is what the panel places the gauge by, and it
      // shows nothing.
      .Backdrop = {.Header = ElementHeader(ElementTypeImage, Self.BackdropNextList),
                   .Image = nullptr,
                   .Words17To20 = {0, 0, 0, 0}},
      .BackdropNextList = {&Self.Trigger.Header, nullptr},
      // The host refreshes the embedded gear position before every update
      // callback; the module neither initialises nor looks it up.
      .Trigger =
          {
              .Header = ElementHeader(ElementTypeUpdate, nullptr),
              .Source = UnboundVariable(GearPositionVariableId),
              .Update = TriggerUpdate,
              .Words24To28 = {0, 0, 0, 0, 0},
              .Word29 = 1,
              .Words30To34 = {0, 0, 0, 0, 0},
          },
      .TickCount = UnboundVariable(TickCountVariableId),
      .Airspeed = UnboundVariable(AirspeedVariableId),
      .GearLever = UnboundVariable(GearLeverVariableId),
      .MouseRects = {MouseRect(MouseRectParent), MouseRect(MouseRectParentEnd),
                     MouseRect(MouseRectListEnd)},
  };
}

// The module's Linkage record for its one gauge.
consteval HostLinkage LinkageFor(HostGaugeHeader& Gauge) {
  return {
      .ModuleId = ModuleIdGauges,
      .ModuleInit = &ModuleNoop,
      .ModuleDeinit = &ModuleNoop,
      .Words4To6 = {0, 0, 0},
      .Gauges = {&Gauge, nullptr},
  };
}

// The host-service part of each callback. No service result is examined and
// nothing the host fills is tested: the host has set the service slot before
// the first callback, and sets the backdrop's image word during the element
// install.

// The one call that reaches the elements through the gauge header, as the
// host's query expects of a gauge.
void QueryElements(const GaugeDeclaration& Gauge);
// The variables go to the host before any element or mouse call; the gauge's
// own start comes after all of them.
void InstallDeclaration(GaugeDeclaration& Gauge, std::uint32_t InstallArgument);
void InitialiseElements(GaugeDeclaration& Gauge);
// All three lookups before the element update, so that the trigger element
// sees this cycle's values together with this cycle's gear position.
void UpdateDeclaration(GaugeDeclaration& Gauge);
void GenerateElements(GaugeDeclaration& Gauge, std::uint32_t GenerateArgument);
void DrawElements(GaugeDeclaration& Gauge);
// The host lets go of the gauge before the gauge's own stop: no element
// update can run on what that stop takes away.
void KillDeclaration(GaugeDeclaration& Gauge);
