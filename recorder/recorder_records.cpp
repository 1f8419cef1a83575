// The recorder's declaration to the host, word for word as the sound
// gauge's, and the element update through which every panel cycle reaches
// the recording.
//
// Every record is constant-initialised: the host reads them straight from
// the loaded image, before any code of the module has run. Words the host
// owns are 0 here and are written only by the host.
#include "recorder/recorder_records.h"

#include "recorder/recording.h"

extern "C" {

constinit HostLinkage Linkage = {
    .ModuleId = ModuleIdGauges,
    .ModuleInit = &ModuleNoop,
    .ModuleDeinit = &ModuleNoop,
    .Words4To6 = {0, 0, 0},
    .Gauges = {&RecorderGaugeHeader, nullptr},
};

// The host writes the address of its service table into the first entry
// before it calls any gauge callback; nothing here tests it.
constinit HostImportEntry ImportTable[2] = {
    {.EntryId = ImportEntryPanelServices, .Services = nullptr},
    {.EntryId = 0, .Services = nullptr},
};

}  // extern "C"

constinit char RecorderGaugeName[19] = "QUAV_Gear_Recorder";

constinit HostGaugeHeader RecorderGaugeHeader = {
    .HeaderVersion = GaugeHeaderVersion,
    .Name = RecorderGaugeName,
    .ElementList = &RecorderElementListHead,
    .Query = &RecorderQuery,
    .Install = &RecorderInstall,
    .Init = &RecorderInit,
    .Update = &RecorderUpdate,
    .Generate = &RecorderGenerate,
    .Draw = &RecorderDraw,
    .Kill = &RecorderKill,
    .Word11 = 0,
    .Word12 = 1,
    .Words13To22 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

constinit HostElementHeader* RecorderElementListHead = &RecorderBackdrop.Header;

// The 1x1 image the panel places the gauge by; it shows nothing.
constinit HostImageElement RecorderBackdrop = {
    .Header =
        {
            .ElementType = ElementTypeImage,
            .ResourceId = BackdropBitmapId,
            .Words3To8 = {0, 0, 0, 0, 0, 0},
            .Gauge = &RecorderGaugeHeader,
            .Word10 = 0,
            .NextElements = RecorderBackdropNextList,
            .Word12 = 0,
            .ImageFlags = 1,
            .Words14To15 = {0, 0},
        },
    .Image = nullptr,
    .Words17To20 = {0, 0, 0, 0},
};

constinit HostElementHeader* RecorderBackdropNextList[2] = {&RecorderTrigger.Header, nullptr};

// The host refreshes the embedded gear position before every update
// callback; the module neither initialises nor looks it up.
constinit HostUpdateElement RecorderTrigger = {
    .Header =
        {
            .ElementType = ElementTypeUpdate,
            .ResourceId = BackdropBitmapId,
            .Words3To8 = {0, 0, 0, 0, 0, 0},
            .Gauge = &RecorderGaugeHeader,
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
    .Update = &RecorderTriggerUpdate,
    .Words24To28 = {0, 0, 0, 0, 0},
    .Word29 = 1,
    .Words30To34 = {0, 0, 0, 0, 0},
};

constinit HostVariable RecorderTickCount = {
    .Id = TickCountVariableId, .Pointer = nullptr, .Type = 0, .Value = 0.0, .PreviousValue = 0.0};
constinit HostVariable RecorderAirspeed = {
    .Id = AirspeedVariableId, .Pointer = nullptr, .Type = 0, .Value = 0.0, .PreviousValue = 0.0};
constinit HostVariable RecorderGearLever = {
    .Id = GearLeverVariableId, .Pointer = nullptr, .Type = 0, .Value = 0.0, .PreviousValue = 0.0};

// One empty parent rectangle and no mouse routine: the gauge answers no
// mouse action, but the host expects every gauge to hand it a list.
constinit HostMouseRect RecorderMouseRects[3] = {
    {.Kind = MouseRectParent, .Box = {0, 0, 0, 0}, .Cursor = -1, .Words7To11 = {0, 0, 0, 0, 0}},
    {.Kind = MouseRectParentEnd, .Box = {0, 0, 0, 0}, .Cursor = -1, .Words7To11 = {0, 0, 0, 0, 0}},
    {.Kind = MouseRectListEnd, .Box = {0, 0, 0, 0}, .Cursor = -1, .Words7To11 = {0, 0, 0, 0, 0}},
};

// The gear position comes only from the record the host hands over: that is
// the one the host has just refreshed. The other three were looked up by
// RecorderUpdate right before it asked for the element update.
double HOSTCALL RecorderTriggerUpdate(HostVariable* Source) {
  RecordSnapshot(RecorderTickCount.Value, RecorderAirspeed.Value, RecorderGearLever.Value,
                 Source->Value);
  return RecorderElementValue;
}
