// The gauge's declaration to the host, word for word, and the element update
// through which every panel cycle reaches the gear sound logic.
//
// Every record is constant-initialised: the host reads them straight from
// the loaded image, before any code of the module has run. Words the host
// owns are 0 here and are written only by the host.
#include "gauge/gauge_records.h"

#include "gear/sequencer.h"

extern "C" {

constinit HostLinkage Linkage = {
    .ModuleId = ModuleIdGauges,
    .ModuleInit = &ModuleNoop,
    .ModuleDeinit = &ModuleNoop,
    .Words4To6 = {0, 0, 0},
    .Gauges = {&GaugeHeader, nullptr},
};

// The host writes the address of its service table into the first entry
// before it calls any gauge callback; nothing here tests it.
constinit HostImportEntry ImportTable[2] = {
    {.EntryId = ImportEntryPanelServices, .Services = nullptr},
    {.EntryId = 0, .Services = nullptr},
};

}  // extern "C"

constinit char GaugeName[15] = "QUAV_Gear_Wind";

constinit HostGaugeHeader GaugeHeader = {
    .HeaderVersion = GaugeHeaderVersion,
    .Name = GaugeName,
    .ElementList = &ElementListHead,
    .Query = &GaugeQuery,
    .Install = &GaugeInstall,
    .Init = &GaugeInit,
    .Update = &GaugeUpdate,
    .Generate = &GaugeGenerate,
    .Draw = &GaugeDraw,
    .Kill = &GaugeKill,
    .Word11 = 0,
    .Word12 = 1,
    .Words13To22 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

constinit HostElementHeader* ElementListHead = &BackdropElement.Header;

// The 1x1 image: it is what the panel places the gauge by, and it shows
// nothing.
constinit HostImageElement BackdropElement = {
    .Header =
        {
            .ElementType = ElementTypeImage,
            .ResourceId = BackdropBitmapId,
            .Words3To8 = {0, 0, 0, 0, 0, 0},
            .Gauge = &GaugeHeader,
            .Word10 = 0,
            .NextElements = BackdropNextList,
            .Word12 = 0,
            .ImageFlags = 1,
            .Words14To15 = {0, 0},
        },
    .Image = nullptr,
    .Words17To20 = {0, 0, 0, 0},
};

constinit HostElementHeader* BackdropNextList[2] = {&SoundTriggerElement.Header, nullptr};

// The host refreshes the embedded gear position before every update
// callback; the module neither initialises nor looks it up.
constinit HostUpdateElement SoundTriggerElement = {
    .Header =
        {
            .ElementType = ElementTypeUpdate,
            .ResourceId = BackdropBitmapId,
            .Words3To8 = {0, 0, 0, 0, 0, 0},
            .Gauge = &GaugeHeader,
            .Word10 = 0,
            .NextElements = nullptr,
            .Word12 = 0,
            .ImageFlags = 1,
            .Words14To15 = {0, 0},
        },
    .Source = {.Id = GearPositionVariableId,
               .Pointer = nullptr,
               .Type = 0,
               .Value = 0.0,
               .PreviousValue = 0.0},
    .Update = &SoundTriggerUpdate,
    .Words24To28 = {0, 0, 0, 0, 0},
    .Word29 = 1,
    .Words30To34 = {0, 0, 0, 0, 0},
};

constinit HostVariable TickCountVariable = {
    .Id = TickCountVariableId, .Pointer = nullptr, .Type = 0, .Value = 0.0, .PreviousValue = 0.0};
constinit HostVariable AirspeedVariable = {
    .Id = AirspeedVariableId, .Pointer = nullptr, .Type = 0, .Value = 0.0, .PreviousValue = 0.0};
constinit HostVariable GearLeverVariable = {
    .Id = GearLeverVariableId, .Pointer = nullptr, .Type = 0, .Value = 0.0, .PreviousValue = 0.0};

// One empty parent rectangle and no mouse routine: the gauge answers no
// mouse action, but the host expects every gauge to hand it a list.
constinit HostMouseRect MouseRectList[3] = {
    {.Kind = MouseRectParent, .Box = {0, 0, 0, 0}, .Cursor = -1, .Words7To11 = {0, 0, 0, 0, 0}},
    {.Kind = MouseRectParentEnd, .Box = {0, 0, 0, 0}, .Cursor = -1, .Words7To11 = {0, 0, 0, 0, 0}},
    {.Kind = MouseRectListEnd, .Box = {0, 0, 0, 0}, .Cursor = -1, .Words7To11 = {0, 0, 0, 0, 0}},
};

// The gear position comes only from the record the host hands over: that is
// the one the host has just refreshed. The other three were looked up by
// GaugeUpdate right before it asked for the element update.
double HOSTCALL SoundTriggerUpdate(HostVariable* Source) {
  return GearSoundCallback(Source->Value, GearLeverVariable.Value, TickCountVariable.Value,
                           AirspeedVariable.Value);
}
