// The programs' one start-and-end sequence.
#include "app/program_main.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/console.h"
#include "app/event_log.h"
#include "app/run_context.h"
#include "app/run_report_json.h"
#include "app/text.h"
#include "app/updater.h"
#include "bridge/device_channel.h"
#include "firmware/backup_file.h"
#include "platform/disk_file.h"
#include "platform/output_file.h"
#include "platform/run_at_once.h"

namespace {

// A report object, written whole and at once.
void WriteReport(const std::string& json, std::FILE* out) {
  (void)std::fwrite(json.data(), 1, json.size(), out);
  (void)std::fflush(out);
}

// The log the options name, its lines tagged with linePrefix; false after
// one line on the error stream.
bool OpenLog(EventLog& log, const std::string& path, std::FILE* errors,
             const std::string& linePrefix = std::string()) {
  std::string error;
  if (log.Open(path, errors, &error, linePrefix)) return true;
  PrintErrorLine("log \"" + path + "\" cannot be opened: " + error, errors);
  return false;
}

// Why an output file the options name cannot be used, or empty: it names
// one of the files the run reads (or the other output), or, for the log,
// it is a backup that appending would spoil.
std::string OutputRefusal(const std::string& output, bool isLog,
                          const std::vector<PlatformFile>& others) {
  for (const PlatformFile& other : others) {
    if (NameTheSameFile(output.c_str(), other.path.c_str())) return "it is " + other.what;
  }
  if (isLog) {
    if (DiskFile* file = OpenDiskFile(output.c_str())) {
      char magic[sizeof kBackupMagic] = {};
      uint32_t got = 0;
      const bool read = ReadDiskFile(file, magic, sizeof magic, &got);
      CloseDiskFile(file);
      if (read && got == sizeof magic && std::memcmp(magic, kBackupMagic, sizeof magic) == 0) {
        return "it is a backup file (it begins with TK930SBK)";
      }
    }
  }
  return std::string();
}

// The outputs the command line's options name, checked against what the
// run reads before anything is created: false after one line on the error
// stream.
bool CheckOutputNames(const CommandLineOptions& options, const RunRequest& request,
                      const std::vector<PlatformFile>& platformFiles, std::FILE* errors) {
  std::vector<PlatformFile> inputs = platformFiles;
  if (request.mode == RunMode::UpdateFromFile) {
    inputs.push_back({request.imagePath.value_or(kDefaultImagePath), "the image file"});
  }
  if (request.mode == RunMode::Restore) inputs.push_back({*request.imagePath, "the backup to restore"});
  if (options.logPath) {
    std::vector<PlatformFile> others = inputs;
    if (options.backupPath) others.push_back({*options.backupPath, "the backup file"});
    const std::string why = OutputRefusal(*options.logPath, true, others);
    if (!why.empty()) {
      PrintErrorLine("log \"" + *options.logPath + "\" cannot be used: " + why, errors);
      return false;
    }
  }
  if (options.backupPath) {
    const std::string why = OutputRefusal(*options.backupPath, false, inputs);
    if (!why.empty()) {
      PrintErrorLine("backup \"" + *options.backupPath + "\" cannot be used: " + why, errors);
      return false;
    }
  }
  return true;
}

// The files the options write: a log that can be opened, a backup file that
// does not exist yet; false after one line on the error stream (the command
// line cannot be run as asked, nothing is sent to a device).
bool OpenOutputs(const CommandLineOptions& options, EventLog& log, std::FILE* errors) {
  if (options.backupPath && OutputPathExists(options.backupPath->c_str())) {
    PrintErrorLine("backup \"" + *options.backupPath +
                       "\" cannot be used: it exists already (a backup is never overwritten)",
                   errors);
    return false;
  }
  return !options.logPath || OpenLog(log, *options.logPath, errors);
}

// The run's end under options: the outcome journaled with its status, and
// the JSON report under --json.
int EndOptionRun(RunContext& context, const CommandLineOptions& options, const RunReport& report,
                 std::FILE* out) {
  const int status = ExitStatusOf(report.outcome);
  context.journal.Ended(report.outcome, status);
  if (options.json) {
    WriteReport(RunReportJson(context.journal.FinalReport(), context.request, status), out);
  }
  return status;
}

int RunWithoutOptions(const RunRequest& request, ProgramKind program, ProductLocator& locator,
                      InterruptHold& hold, const OutputStreams& streams) {
  RunContext context(request, hold, Console(streams.out), Dialogs(std::nullopt, false, streams.err));
  context.errors = streams.err;
  PrepareConsole(context);
  const RunReport report = RunUpdater(context, locator);
  if (report.interruptHeld) EndHeldInterrupt(context);
  return ExitStatusWithoutOptions(program, report.outcome);
}

// What a run's options read before anything else is opened: the image of
// mode C and the backup to restore, shared by every run of a batch.
struct RunInputs {
  std::shared_ptr<const ImageFileRead> imageFile;
  std::shared_ptr<const BackupContents> restoreBackup;
  std::string restoreRefusal;  // why the backup cannot be restored; empty when it can
};

RunInputs ReadInputs(const RunRequest& request) {
  RunInputs inputs;
  if (request.mode == RunMode::UpdateFromFile) {
    auto imageFile = std::make_shared<ImageFileRead>();
    imageFile->load =
        LoadImageFile(request.imagePath.value_or(kDefaultImagePath).c_str(), imageFile->image);
    inputs.imageFile = imageFile;
  }
  if (request.mode == RunMode::Restore) {
    auto backup = std::make_shared<BackupContents>();
    std::string why;
    if (!LoadBackupFile(*request.imagePath, backup.get(), &why)) {
      inputs.restoreRefusal = "backup \"" + *request.imagePath + "\" cannot be restored: " + why;
    }
    inputs.restoreBackup = backup;
  }
  return inputs;
}

// A run's context as its options make it; console and error lines begin
// with linePrefix (a run among several).
std::unique_ptr<RunContext> MakeContext(const CommandLineOptions& options, const RunRequest& request,
                                        InterruptHold& hold, const OutputStreams& streams,
                                        const RunInputs& inputs, EventLog* log,
                                        const std::string& linePrefix) {
  // A dry run over several products answers for the user too: one box
  // cannot speak for them all.
  const bool unattended = options.unattended || (options.all && options.dryRun);
  auto context = std::make_unique<RunContext>(
      request, hold, Console(options.json ? streams.err : streams.out, linePrefix),
      Dialogs(options.language, unattended, streams.err, linePrefix), log);
  context->imageFile = inputs.imageFile;
  context->restoreBackup = inputs.restoreBackup;
  context->errors = streams.err;
  context->errorPrefix = linePrefix;
  context->reconnectOnlyAfterWrites = true;
  context->reportsLocation = options.json || options.all;
  context->backupPath = options.backupPath;
  context->device = options.device;
  context->dryRun = options.dryRun;
  context->journal.Started(request.mode, unattended, options.dryRun, TK930S_PROGRAM_VERSION);
  return context;
}

// A backup that cannot be restored ends the run before anything is looked
// for or sent: true after its line, with the report.
bool RefusedRestore(RunContext& context, const RunInputs& inputs, RunReport* report) {
  if (inputs.restoreRefusal.empty()) return false;
  context.ErrorLine(inputs.restoreRefusal);
  context.journal.ImageRejected(StepFailure(FailedStep::None, inputs.restoreRefusal));
  *report = context.journal.ReportEndingWith(RunOutcome::ImageRejected);
  return true;
}

int RunWithOptions(const CommandLine& commandLine, ProductLocator& locator, InterruptHold& hold,
                   const OutputStreams& streams, const std::vector<PlatformFile>& platformFiles) {
  const CommandLineOptions& options = commandLine.options;
  const RunRequest& request = *commandLine.run;
  if (!CheckOutputNames(options, request, platformFiles, streams.err)) return kExitBadArguments;
  // The image (or the backup to restore) is read before any output file is
  // opened or written.
  const RunInputs inputs = ReadInputs(request);
  EventLog log;
  if (!OpenOutputs(options, log, streams.err)) return kExitBadArguments;
  std::unique_ptr<RunContext> made = MakeContext(options, request, hold, streams, inputs, &log, "");
  RunContext& context = *made;
  RunReport refused;
  if (RefusedRestore(context, inputs, &refused)) {
    return EndOptionRun(context, options, refused, streams.out);
  }
  // A chosen device is looked at before the run starts: one that is not the
  // product ends it with nothing shown but one line.
  std::optional<ProductIdentity> product;
  if (options.device) {
    const std::string& device = *options.device;
    std::string error;
    if (!locator.ChooseDevice(device, &error)) {
      context.ErrorLine("device \"" + device + "\": " + error);
      context.journal.DeviceRefused(device, error);
      return kExitBadArguments;
    }
    product = LookForProduct(locator);
    if (!product) {
      context.ErrorLine("device \"" + device + "\" is not the product");
      context.journal.DeviceIsNotTheProduct(device);
      return EndOptionRun(context, options, context.journal.ReportEndingWith(RunOutcome::NoProduct),
                          streams.out);
    }
  }
  PrepareConsole(context);
  if (!options.device) product = LookForProduct(locator);
  const RunReport report = RunOnProduct(context, locator, product);
  if (report.interruptHeld) EndHeldInterrupt(context);
  return EndOptionRun(context, options, report, streams.out);
}

// --- --list: every product found, with nothing sent to it but INQUIRY.

// The INQUIRY fields of a product found, through a locator of its own;
// empty when it cannot be opened (another updater has it, no rights).
std::optional<RunReport> InquiryOf(ProductLocator& locator, const FoundProduct& product) {
  std::unique_ptr<ProductLocator> own = locator.NewOfTheSameKind();
  ProductLocator& one = own ? *own : locator;
  std::string error;
  if (own && !one.ChooseDevice(product.location.Name(), &error)) return std::nullopt;
  ProductIdentity identity = {};
  if (!one.FindProduct(&identity)) return std::nullopt;
  ProductAccess access = one.Open(RunMode::Report);
  if (!access.Usable() || access.transport == nullptr) return std::nullopt;
  DeviceChannel channel;
  if (!channel.Open(std::move(access.transport))) return std::nullopt;
  uint8_t inquiry[56] = {};
  const bool read = ScsiInquiry(channel, inquiry, sizeof inquiry).Good();
  channel.Close();
  if (!read) return std::nullopt;
  Journal journal;
  journal.ProductFound(identity, inquiry, sizeof inquiry);
  return journal.Report();
}

// One console line for a product found: where it is, its USB identity and
// its INQUIRY fields.
std::string ListLine(const FoundProduct& product, const std::optional<RunReport>& fields) {
  const ProductLocation& where = product.location;
  std::string line = where.Name();
  if (where.drive.empty()) {
    line += " (" + where.srNode.value_or("no sr node") + ", USB device " + where.usbDevice + ")";
  }
  line += std::string(where.drive.empty() ? ": " : " ") + "USB " + product.identity.vendorId + ":" + product.identity.productId +
          " revision " + product.identity.revision;
  if (fields) {
    const auto field = [](const std::string& text) {
      return "\"" + LogText(WithoutTrailingBlanks(text), TextKind::Ascii) + "\"";
    };
    line += ", " + field(fields->inquiryVendor) + " " + field(fields->inquiryProduct) + " " +
            field(fields->inquiryRevision) + " " + field(fields->inquiryVendorSpecific);
  } else {
    line += ", its INQUIRY could not be read (in use, or no rights)";
  }
  return line + "\n";
}

int ListProducts(const CommandLine& commandLine, ProductLocator& locator,
                 const OutputStreams& streams) {
  const CommandLineOptions& options = commandLine.options;
  if (options.device) {
    std::string error;
    if (!locator.ChooseDevice(*options.device, &error)) {
      PrintErrorLine("device \"" + *options.device + "\": " + error, streams.err);
      return kExitBadArguments;
    }
  }
  const Console console(options.json ? streams.err : streams.out);
  std::string products;
  const std::vector<FoundProduct> found = locator.FindProducts();
  for (const FoundProduct& product : found) {
    const std::optional<RunReport> fields = InquiryOf(locator, product);
    console.Write(ListLine(product, fields));
    if (!products.empty()) products += ",";
    // The location, then the product's own members beside it.
    std::string members =
        ProductJson(product.identity, fields.has_value(), fields.value_or(RunReport()));
    members.erase(0, 1);
    products += "{\"location\":" + LocationJson(product.location) + "," + members;
  }
  if (found.empty()) console.Write("Applicable products could not be found.\n");
  const int status = found.empty() ? kExitNoProduct : kExitDone;
  if (options.json) {
    WriteReport(ReportJsonHead() + ",\"products\":[" + products +
                    "],\"exitStatus\":" + std::to_string(status) + "}\n",
                streams.out);
  }
  return status;
}

// --- --all: the run on every product found, at the same time.

// Of several runs' statuses, the one a batch ends with: 0 when every run
// ended with 0, else the worst by this order.
int WorstStatus(const std::vector<int>& statuses) {
  const int order[] = {kExitUpdateFailed, kExitCisNotRestored, kExitBackupNotSaved,
                       kExitProductUnusable, kExitImageRejected, kExitCancelled, kExitNoProduct};
  for (const int status : order) {
    if (std::find(statuses.begin(), statuses.end(), status) != statuses.end()) return status;
  }
  return kExitDone;
}

// The backup file of one run of a batch: the folder's, named after the
// product's location and the time ("E-20270103T142500Z.bin").
std::string BatchBackupPath(const std::string& folder, const ProductLocation& location,
                            const std::string& time) {
  std::string name = location.Name();
  const std::size_t slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);  // "/dev/sg2": "sg2"
  name.erase(std::remove(name.begin(), name.end(), ':'), name.end());
  std::string stamp = time;
  stamp.erase(std::remove_if(stamp.begin(), stamp.end(), [](char c) { return c == '-' || c == ':'; }),
              stamp.end());
  const bool separated = !folder.empty() && (folder.back() == '/' || folder.back() == '\\');
  return folder + (separated ? "" : "/") + name + "-" + stamp + ".bin";
}

// One run of a batch: its product, its own locator, log and context.
struct BatchRun {
  FoundProduct product;
  std::unique_ptr<ProductLocator> locator;
  EventLog log;
  std::unique_ptr<RunContext> context;
  RunReport report;
  int status = kExitDone;
};

int RunOnEveryProduct(const CommandLine& commandLine, ProductLocator& locator, InterruptHold& hold,
                      const OutputStreams& streams, const std::vector<PlatformFile>& platformFiles) {
  const CommandLineOptions& options = commandLine.options;
  const RunRequest& request = *commandLine.run;
  CommandLineOptions single = options;
  single.backupPath.reset();  // the folder: each run names its own file in it
  if (!CheckOutputNames(single, request, platformFiles, streams.err)) return kExitBadArguments;
  if (options.backupPath && !OutputPathIsFolder(options.backupPath->c_str())) {
    PrintErrorLine("backup \"" + *options.backupPath +
                       "\" cannot be used: with --all it must be a folder that exists",
                   streams.err);
    return kExitBadArguments;
  }
  const RunInputs inputs = ReadInputs(request);
  // The batch's own lines: its start, its products, its end.
  EventLog log;
  if (options.logPath && !OpenLog(log, *options.logPath, streams.err)) return kExitBadArguments;
  std::unique_ptr<RunContext> batch = MakeContext(single, request, hold, streams, inputs, &log, "");
  RunReport refused;
  const std::vector<FoundProduct> found =
      inputs.restoreRefusal.empty() ? locator.FindProducts() : std::vector<FoundProduct>();
  std::vector<std::unique_ptr<BatchRun>> runs;
  const std::string time = UtcTimestamp();
  for (const FoundProduct& product : found) {
    auto run = std::make_unique<BatchRun>();
    run->product = product;
    run->locator = locator.NewOfTheSameKind();
    const std::string prefix = product.location.LinePrefix();
    if (options.logPath && !OpenLog(run->log, *options.logPath, streams.err, prefix)) {
      return kExitBadArguments;
    }
    run->context = MakeContext(single, request, hold, streams, inputs, &run->log, prefix);
    if (options.backupPath) {
      run->context->backupPath = BatchBackupPath(*options.backupPath, product.location, time);
    }
    runs.push_back(std::move(run));
  }

  int status = kExitNoProduct;
  if (RefusedRestore(*batch, inputs, &refused)) {
    status = kExitImageRejected;
  } else if (runs.empty()) {
    (void)RunOnProduct(*batch, locator, std::nullopt);  // the no-product line and notice
  } else {
    PrepareConsole(*batch);
    std::vector<std::function<void()>> jobs;
    for (std::unique_ptr<BatchRun>& each : runs) {
      BatchRun* run = each.get();
      jobs.push_back([run] {
        RunContext& context = *run->context;
        std::string refusal;
        RunOutcome outcome = RunOutcome::NoProduct;
        std::optional<ProductIdentity> product;
        if (run->locator != nullptr &&
            run->locator->ChooseDevice(run->product.location.Name(), &refusal)) {
          product = LookForProduct(*run->locator);
        }
        if (product) {
          outcome = RunOnProduct(context, *run->locator, product).outcome;
        } else {
          // Gone since it was found: no product any more.
          context.journal.NoProductFound();
        }
        run->status = ExitStatusOf(outcome);
        context.journal.Ended(outcome, run->status);
        run->report = context.journal.FinalReport();
      });
    }
    RunAtOnce(jobs, hold);
    std::vector<int> statuses;
    for (const std::unique_ptr<BatchRun>& run : runs) statuses.push_back(run->status);
    status = WorstStatus(statuses);
  }
  // An interrupt held back while any run wrote: every run has given its
  // product back by now.
  if (hold.InterruptCame()) EndHeldInterrupt(*batch);
  batch->journal.BatchEnded(runs.size(), status);
  if (options.json) {
    std::string reports;
    for (const std::unique_ptr<BatchRun>& run : runs) {
      std::string one = RunReportJson(run->report, request, run->status);
      one.pop_back();  // its newline
      if (!reports.empty()) reports += ",";
      reports += one;
    }
    WriteReport(ReportJsonHead() + ",\"mode\":\"" + NameOf(request.mode) + "\",\"dryRun\":" +
                    (options.dryRun ? "true" : "false") + ",\"runs\":[" + reports +
                    "],\"exitStatus\":" + std::to_string(status) + "}\n",
                streams.out);
  }
  return status;
}

}  // namespace

int RunCommandLine(const CommandLine& commandLine, ProgramKind program, ProductLocator& locator,
                   InterruptHold& hold, const OutputStreams& streams,
                   const std::vector<PlatformFile>& platformFiles) {
  const CommandLineOptions& options = commandLine.options;
  if (!options.Any()) return RunWithoutOptions(*commandLine.run, program, locator, hold, streams);
  if (options.list) return ListProducts(commandLine, locator, streams);
  if (options.all) return RunOnEveryProduct(commandLine, locator, hold, streams, platformFiles);
  return RunWithOptions(commandLine, locator, hold, streams, platformFiles);
}

int ProgramMain(int argc, char** argv, const ProgramDescription& program, ProductLocator& locator,
                const std::vector<PlatformFile>& platformFiles) {
  const CommandLine commandLine = ParseCommandLine(argc, argv, program);
  if (!commandLine.run) return ExitStatusWithoutRun(commandLine, program.kind);
  // Every line, the progress counter included, shows at once.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  InterruptHold hold;
  return RunCommandLine(commandLine, program.kind, locator, hold, OutputStreams(), platformFiles);
}
