// The install's door for the page: the survey, plan and messages of
// gearwind install (tools/install/), over a listing of the simulator's
// folder that the page makes from the browser's directory handles.
//
// The browser's handles answer only asynchronously, and the survey asks as
// it goes, so the page and the engine take turns: the engine runs the
// survey over what the page has listed and read so far and, where it
// reaches a folder or a file it has not been given, says which ones it
// needs; the page fetches them and asks again. Five turns reach every
// listing and file a plan reads. The page then carries out, all or none,
// the writes that ApplyInstall stages (web/page/install.js).
//
// The files to install lie in this instance's file system: the Windows
// gauges where the page put them (/install), the sounds in the Sound folder
// the bank loads; the files the survey read where the page put them; the
// bytes of every write the plan stages in /plan, one file each.
#include <emscripten/emscripten.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/install/gauge_file.h"
#include "tools/install/install_plan.h"
#include "tools/install/panel_cfg.h"
#include "tools/output/path_text.h"
#include "tools/sounds/demo_sounds.h"
#include "tools/sounds/sound_check.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace gearwind;

namespace {

const fs::path GaugeFolder = "/install";
const fs::path PlanFolder = "/plan";
constexpr const char* WindGauge = "QUAV_Gear_Wind";
constexpr const char* RecorderGauge = "QUAV_Gear_Recorder";

std::string Text;

const char* Hand(std::string Value) {
  Text = std::move(Value);
  return Text.c_str();
}

const char* HandJson(const json& Value) {
  return Hand(DumpJson(Value));
}

bool ReadFile(const fs::path& Path, std::string& Bytes) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) return false;
  Bytes.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  return !In.bad();
}

// A file to install, with what the page calls its bytes.
struct Prepared {
  InstallFile File;
  std::string Source;  // "gau", "recorder", "slot N"
  fs::path Where;      // its bytes in this instance's file system
};

// The files of the last studio_install_files, for the plans after it.
std::vector<Prepared> Files;

char Lower(char C) {
  return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
}

bool SameName(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I)
    if (Lower(A[I]) != Lower(B[I])) return false;
  return true;
}

std::string LastName(const std::string& Path) {
  return Path.substr(Path.rfind('/') + 1);
}

std::string FirstName(const std::string& Path) {
  return Path.substr(0, Path.find('/'));
}

// The simulator's folder as far as the page has listed and read it. What
// it has not been given yet is noted as needed, and answered as not there,
// so that the survey stops where it would read it.
class ListedFolder : public SimFolder {
 public:
  ListedFolder(const json& Listings, const json& Reads) : Listings(Listings), Reads(Reads) {}

  bool List(const std::string& Folder, std::vector<FolderEntry>& Entries,
            std::string& Why) override {
    Entries.clear();
    const auto It = Listings.find(Folder);
    if (It == Listings.end()) {
      NeedList.push_back(Folder);
      Why = "not listed yet";
      return false;
    }
    if (It->contains("error")) {
      Why = It->at("error").get<std::string>();
      return false;
    }
    for (const json& Entry : It->at("entries")) {
      FolderEntry Found;
      Found.Name = Entry.at("name").get<std::string>();
      const std::string Kind = Entry.at("kind").get<std::string>();
      Found.Kind = Kind == "file"        ? EntryKind::File
                   : Kind == "directory" ? EntryKind::Folder
                                         : EntryKind::Other;
      if (Found.Kind == EntryKind::Other) Found.What = "a " + Kind + ", not a file";
      Entries.push_back(std::move(Found));
    }
    return true;
  }

  bool Read(const std::string& File, std::string& Bytes, std::string& Why) override {
    Bytes.clear();
    const auto It = Reads.find(File);
    if (It == Reads.end()) {
      NeedRead.push_back(File);
      Why = "not read yet";
      return false;
    }
    if (It->contains("error")) {
      Why = It->at("error").get<std::string>();
      return false;
    }
    if (!It->contains("file")) {
      Why = ReadLimitProblem(It->at("size").get<std::uint64_t>());
      return false;
    }
    if (!ReadFile(It->at("file").get<std::string>(), Bytes)) {
      Why = "the page's copy of it is missing";
      return false;
    }
    return true;
  }

  // The install writes through the page, which carries out what is staged.
  struct Staged {
    std::string Path;
    std::string Bytes;
    bool Replaces = false;
  };
  std::vector<Staged> Writes;
  std::optional<std::string> CommitFails;

  bool Stage(const std::string& File, std::string_view Bytes, bool Replaces,
             std::string&) override {
    Writes.push_back({File, std::string(Bytes), Replaces});
    return true;
  }

  bool Commit(std::string& Why) override {
    if (!CommitFails) return true;
    Why = *CommitFails;
    return false;
  }

  std::vector<std::string> NeedList, NeedRead;

 private:
  const json& Listings;
  const json& Reads;
};

// The last plan, for the message of a write that fails.
std::optional<InstallRequest> LastRequest;
std::optional<InstallPlan> LastPlan;

const char* ChangeName(Change What) {
  switch (What) {
    case Change::New:
      return "new";
    case Change::Replace:
      return "replace";
    case Change::ReplaceOurs:
      return "replace-ours";
    case Change::Same:
      return "unchanged";
    case Change::Backup:
      return "backup";
    case Change::Record:
      return "record";
  }
  return "";
}

const char* StatusName(Refusal Status) {
  switch (Status) {
    case Refusal::None:
      return "ready";
    case Refusal::Refused:
      return "refused";
    case Refusal::Misnamed:
      return "misnamed";
  }
  return "";
}

// Where the bytes of a staged write come from, as the page shows it.
std::string SourceOf(const InstallPlan& Plan, const PlannedFile& Planned) {
  if (Planned.What == Change::Backup) return "backup";
  if (Planned.What == Change::Record) return "record";
  if (Planned.Path == Plan.PanelPath) return "panel";
  for (const Prepared& File : Files)
    if (SameName(FirstName(Planned.Path), File.File.Folder) &&
        SameName(LastName(Planned.Path), File.File.Name))
      return File.Source;
  return "";
}

}  // namespace

extern "C" {

// Gathers the files to install: the Windows gauges the page wrote into
// /install, checked as gearwind install checks a --gau, and the fifteen
// sounds of the Sound folder, which must all load. Gives {"problem" (null
// when they can be installed), "files": [{"folder", "name", "source",
// "file"}], "lines": the panel lines as for a panel whose highest gauge
// number is 11, "read_limit"}.
EMSCRIPTEN_KEEPALIVE const char* studio_install_files() {
  Files.clear();
  json Out{{"problem", nullptr}, {"files", json::array()}, {"read_limit", InstallReadLimit}};
  std::string Problem;
  for (const std::string_view Gauge : {WindGauge, RecorderGauge}) {
    Prepared Next{{"Gauges", std::string(Gauge) + ".gau", {}},
                  Gauge == WindGauge ? "gau" : "recorder",
                  GaugeFolder / (std::string(Gauge) + ".gau")};
    if (!ReadFile(Next.Where, Next.File.Bytes))
      Problem += "the page holds no Windows build of " + std::string(Gauge) + "\n";
    else if (const std::string Why = GaugeFileProblem(Next.File.Bytes); !Why.empty())
      Problem += "the page's " + Next.File.Name + ": " + Why + "\n";
    Files.push_back(std::move(Next));
  }
  std::string Failing;
  for (const SlotCheck& Slot : CheckSoundFolder()) {
    if (!Slot.Loads || Slot.OnlySilence) {
      Failing += "\n  " + std::to_string(Slot.Slot) + "  " + Slot.File + ": " +
                 (Slot.Reason ? *Slot.Reason : Slot.Note);
      continue;
    }
    Prepared Next{
        {"Sound", SlotFileName(Slot.Slot).string(), {}},
        "slot " + std::to_string(Slot.Slot),
        fs::absolute(fs::path("Sound") / (Slot.DiskName.empty() ? Slot.File : Slot.DiskName))};
    if (!ReadFile(Next.Where, Next.File.Bytes)) {
      Failing += "\n  " + std::to_string(Slot.Slot) + "  " + Slot.File + ": cannot be read";
      continue;
    }
    Files.push_back(std::move(Next));
  }
  if (!Failing.empty())
    Problem +=
        "the install takes fifteen sounds that all load, and these of the bank do not:" + Failing +
        "\nthe Check table says more about each\n";
  if (!Problem.empty()) {
    Problem.pop_back();
    Out["problem"] = Problem;
    Files.clear();
  }
  for (const Prepared& File : Files)
    Out["files"].push_back({{"folder", File.File.Folder},
                            {"name", File.File.Name},
                            {"source", File.Source},
                            {"file", File.Where.string()}});
  Out["lines"] = {GaugeLineText(12, WindGauge), GaugeLineText(13, RecorderGauge)};
  return HandJson(Out);
}

// One turn of the survey, and the plan once it is complete. Request:
// {"shown": the folder's name, "aircraft", "recorder", "listings": {path:
// {"entries": [{"name", "kind": "file" | "directory"}]} or {"error"}},
// "reads": {path: {"file": where the page put its bytes} or {"size"} of a
// file too large to read, or {"error"}}}. Gives {"need": {"list": [path],
// "read": [path]}} while the survey needs more; then {"status": "ready",
// "refused" or "misnamed", "problem", "plan" (the lines gearwind install
// prints first), "summary", "dry_run" (its closing line, done or not),
// "writes": [{"path", "change", "replaces", "source", "file", "backup"}]
// in the order they are staged, "unchanged": [path], "panel": {"path",
// "backup", "added": [{"line", "text"}], "found": [...]}, "aircraft": the
// aircraft folders found}.
EMSCRIPTEN_KEEPALIVE const char* studio_install_plan(const char* RequestJson) {
  LastPlan.reset();
  try {
    const json Asked = json::parse(RequestJson);
    if (Files.empty())
      return HandJson({{"status", "refused"},
                       {"problem", "the files to install are not ready (studio_install_files)"}});
    InstallRequest Request;
    Request.Shown = Asked.at("shown").get<std::string>();
    Request.Aircraft = Asked.at("aircraft").get<std::string>();
    Request.Gauges = {WindGauge};
    if (Asked.value("recorder", false)) Request.Gauges.push_back(RecorderGauge);
    for (const Prepared& File : Files)
      if (File.Source != "recorder" || Request.Gauges.size() > 1)
        Request.Files.push_back(File.File);

    const json& Listings = Asked.at("listings");
    const json& Reads = Asked.at("reads");
    ListedFolder Folder(Listings, Reads);
    const SimSurvey Found = Survey(Folder, Request);
    if (!Folder.NeedList.empty() || !Folder.NeedRead.empty())
      return HandJson({{"need", {{"list", Folder.NeedList}, {"read", Folder.NeedRead}}}});

    json Out;
    json Aircraft = json::array();
    for (const FolderEntry& Entry : Found.Aircraft.Entries)
      if (Entry.Kind == EntryKind::Folder) Aircraft.push_back(Entry.Name);
    Out["aircraft"] = Aircraft;
    const InstallPlan Plan = PlanInstall(Found, Request);
    Out["status"] = StatusName(Plan.Status);
    if (Plan.Status != Refusal::None) {
      Out["problem"] = Plan.Problem;
      return HandJson(Out);
    }
    Out["plan"] = FormatPlan(Plan, Request);
    Out["summary"] = FormatPlanSummary(Plan, false);
    Out["dry_run"] = FormatPlanSummary(Plan, true);

    std::string Why;
    if (!ApplyInstall(Plan, Request, Folder, Why))
      return HandJson({{"status", "refused"}, {"problem", Why}});
    std::error_code Error;
    fs::remove_all(PlanFolder, Error);
    fs::create_directories(PlanFolder);
    json Writes = json::array();
    for (std::size_t I = 0; I < Folder.Writes.size(); ++I) {
      const auto& Staged = Folder.Writes[I];
      const fs::path File = PlanFolder / std::to_string(I);
      std::ofstream(File, std::ios::binary)
          .write(Staged.Bytes.data(), static_cast<std::streamsize>(Staged.Bytes.size()));
      json Write{{"path", Staged.Path}, {"replaces", Staged.Replaces}, {"file", File.string()}};
      for (const PlannedFile& Planned : Plan.Files)
        if (Planned.Path == Staged.Path) {
          Write["change"] = ChangeName(Planned.What);
          Write["source"] = SourceOf(Plan, Planned);
          if (!Planned.BackupPath.empty()) Write["backup"] = Planned.BackupPath;
        }
      Writes.push_back(std::move(Write));
    }
    Out["writes"] = Writes;
    json Unchanged = json::array();
    for (const PlannedFile& Planned : Plan.Files)
      if (Planned.What == Change::Same) Unchanged.push_back(Planned.Path);
    Out["unchanged"] = Unchanged;
    json Added = json::array(), Listed = json::array();
    for (const PanelLine& Line : Plan.PanelAdded)
      Added.push_back({{"line", Line.Line}, {"text", Line.Text}});
    for (const PanelGaugeFound& Line : Plan.PanelFound)
      Listed.push_back({{"gauge", Line.Gauge},
                        {"section", Line.Section},
                        {"line", Line.Line},
                        {"text", Line.Text}});
    Out["panel"] = {{"path", Plan.PanelPath},
                    {"backup", Plan.PanelBackup.empty() ? json(nullptr) : json(Plan.PanelBackup)},
                    {"added", Added},
                    {"found", Listed}};
    LastRequest = std::move(Request);
    LastPlan = Plan;
    return HandJson(Out);
  } catch (const std::exception& Error) {
    return HandJson(
        {{"status", "refused"},
         {"problem", std::string("the page's request could not be read: ") + Error.what()}});
  }
}

// The message of the last plan's install when putting its files in place
// failed for Reason, as gearwind install says it.
EMSCRIPTEN_KEEPALIVE const char* studio_install_failed(const char* Reason) {
  if (!LastPlan || !LastRequest) return Hand(Reason);
  const json None = json::object();
  ListedFolder Folder(None, None);
  Folder.CommitFails = Reason;
  std::string Why;
  ApplyInstall(*LastPlan, *LastRequest, Folder, Why);
  return Hand(Why.empty() ? std::string(Reason) : Why);
}

}  // extern "C"
