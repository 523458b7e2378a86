// The layer the game talks to, and the choice of backend for a port: the
// one place that knows every way a line can go.
#include "platform/line_layer.h"

#include <utility>

#include "platform/fd_line.h"
#include "platform/telnet_line.h"

namespace gravlok {

namespace {

// The port's line as what it is.
std::unique_ptr<FdLine> OpenFdLine(const PortSettings& port, std::string* why, Clock& clock) {
  std::unique_ptr<FdLine> line;
  switch (port.way) {
    case LineWay::kStdio:
      line = OpenStdio(why);
      break;
    case LineWay::kTelnet:
      // A kTelnet port is either spoken to in the protocol or taken as a bare socket; negotiate
      // counts only in the first case.
      line = port.telnetProtocol ? OpenTelnetLine(port.fd, port.negotiate, why) : OpenSocket(port.fd, why);
      break;
    case LineWay::kSerial:
      line = OpenSerial(port.device, why);
      break;
  }
  if (line) {
    line->SetCharset(port.charset);
    line->SetClock(clock);
  }
  return line;
}

const char* WayName(LineWay way) {
  switch (way) {
    case LineWay::kStdio: return "stdio";
    case LineWay::kTelnet: return "socket";
    case LineWay::kSerial: return "serial";
  }
  return "line";
}

// Stands between the game and whichever line Init opened, passing calls on to it. line_ is null
// before the first Init, after a failed one and after Deinit, so the forwarding calls check it and
// give a fixed answer instead.
class LineLayer : public SerialLink {
 public:
  LineLayer(std::string dir, std::optional<PortSettings> fixed, std::optional<Charset> charset, std::string fixedName,
            std::string fixedWhy, Clock& clock, FileSystem& files)
      : clock_(clock),
        files_(files),
        dir_(std::move(dir)),
        fixed_(std::move(fixed)),
        charset_(charset),
        fixedName_(std::move(fixedName)),
        fixedWhy_(std::move(fixedWhy)) {}

  // Drops the line held so far before anything can fail, so a false return leaves no line. With a
  // fixed way, port is only checked against 0 to kLinePorts - 1; otherwise it also picks the entry
  // in the settings.
  bool Init(int port) override {
    line_.reset();
    why_.clear();
    if (port < 0 || port >= kLinePorts) {
      why_ = "there is no port " + std::to_string(port);
      return false;
    }
    // A fixed way that came with a reason against it fails each Init with that reason, before any
    // open.
    if (fixed_ && !fixedWhy_.empty()) {
      why_ = fixedWhy_;
      return false;
    }
    PortSettings chosen;
    // Names where the way that failed was given, ahead of why it failed.
    std::string from;
    if (fixed_) {
      chosen = *fixed_;
      from = fixedName_;
    } else {
      // Loaded anew at each Init without a fixed way, so a changed settings file counts from the
      // next one.
      std::optional<LineSettings> settings = LoadLineSettings(dir_, &why_, files_);
      if (!settings) return false;
      chosen = settings->ports[port];
      from = std::string(kLineSettingsFile) + " port" + std::to_string(port);
    }
    // Laid over the chosen copy, so it wins over the charset of the fixed way and of the settings
    // alike.
    if (charset_) chosen.charset = *charset_;
    way_ = WayName(chosen.way);
    std::string why;
    line_ = OpenFdLine(chosen, &why, clock_);
    // Port 1 of the settings failing with reason X gives the settings file's name, then " port1:
    // X"; an empty fixedName leaves X bare.
    if (!line_) why_ = from.empty() ? why : from + ": " + why;
    return line_ != nullptr;
  }
  std::string WhyNotReady() const override { return why_; }
  const char* Way() const override { return way_; }
  void Deinit() override {
    if (!line_) return;
    line_->Deinit();
    line_.reset();
  }
  bool Carrier() override { return line_ && line_->Carrier(); }
  bool OutputBusy() override { return line_ && line_->OutputBusy(); }
  bool InputReady() override { return line_ && line_->InputReady(); }
  void Send(uint8_t c) override {
    if (line_) line_->Send(c);
  }
  uint8_t Receive() override { return line_ ? line_->Receive() : 0; }
  void PurgeOutput() override {
    if (line_) line_->PurgeOutput();
  }
  void WaitOutput(int ms) override {
    if (line_) line_->WaitOutput(ms);
  }
  size_t SendBlock(const uint8_t* data, size_t n) override { return line_ ? line_->SendBlock(data, n) : 0; }
  bool SendLine(const uint8_t* text, size_t n) override { return line_ && line_->SendLine(text, n); }
  // True with no line, since nothing is left to push; SendLine answers false there.
  bool PushOutput() override { return !line_ || line_->PushOutput(); }
  int InputFd() const override { return line_ ? line_->InputFd() : -1; }
  int OutputFd() const override { return line_ ? line_->OutputFd() : -1; }
  int InputDueMs() const override { return line_ ? line_->InputDueMs() : -1; }

 private:
  // Held by reference: the clock and the files must outlive the layer, and the clock is also
  // handed to each line it opens.
  Clock& clock_;
  FileSystem& files_;
  std::string dir_;
  std::optional<PortSettings> fixed_;
  std::optional<Charset> charset_;
  std::string fixedName_;
  std::string fixedWhy_;
  std::string why_;
  const char* way_ = "line";
  std::unique_ptr<FdLine> line_;
};

}  // namespace

std::unique_ptr<SerialLink> OpenPortLine(const PortSettings& port, std::string* why, Clock& clock) {
  return OpenFdLine(port, why, clock);
}

// Opens nothing yet: the way is settled and the line opened at Init, so a bad setting shows there
// and not here.
std::unique_ptr<SerialLink> OpenLineLayer(std::string dir, std::optional<PortSettings> fixed,
                                          std::optional<Charset> charset, std::string fixedName,
                                          std::string fixedWhy, Clock& clock, FileSystem& files) {
  return std::make_unique<LineLayer>(std::move(dir), std::move(fixed), charset, std::move(fixedName),
                                     std::move(fixedWhy), clock, files);
}

}  // namespace gravlok
