// The printer: where the printed lists go, named by VOXMERIL_PRINTER.
//   unset or empty  append to the file VOXMERIL.PRN in the current folder
//   a path          append to that file or device (/dev/usb/lp0)
//   |command        each list is piped to the command through /bin/sh -c
//   pdf:DIR         each list becomes a PDF file of its own in DIR
// A list is one job; every Output of the job is one output operation. A failure
// asks the error handler (the device-error box); Abort is the handler's to carry
// out (it throws). No write to a destination and no wait for a command blocks
// the program for long without asking the job's PrinterWait whether to go on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vox::platform {

// Why an output failed.
struct PrinterFault {
  int error = 0;              // errno value; EIO when a command ended with a failure
  bool out_of_paper = false;  // a printer device reported it has no paper
  bool unopened = false;      // the destination could not be opened (or started) at all
  std::string destination;    // what failed: the file, "|command" or "pdf:DIR"
  std::string reason;         // the system's reason, in words
};

enum class PrinterAnswer : uint8_t { Retry, Ignore };
using PrinterErrorHandler = std::function<PrinterAnswer(const PrinterFault&)>;

// A destination that keeps the program waiting (a command that does not read
// its input or does not end) calls Waiting at least every kPrinterWaitTickMs;
// false gives the job up. Waited follows when the wait is over.
inline constexpr int kPrinterWaitTickMs = 250;
class PrinterWait {
 public:
  virtual ~PrinterWait() = default;
  virtual bool Waiting() = 0;
  virtual void Waited() {}
};

// A destination, opened for one job. Calls return 0 or an errno value;
// ECANCELED when the job was given up while the destination kept it waiting.
class PrinterPort {
 public:
  virtual ~PrinterPort() = default;
  virtual int Open() = 0;
  // Sends the bytes; 'done' receives how many went out (all of them on success).
  virtual int Write(const char* bytes, size_t n, size_t& done) = 0;
  // Ends the job: closes the destination; for a command, waits for it (EIO when
  // it exits with a non-zero status or is killed).
  virtual int Close() = 0;
  // True when opening again starts afresh (a new command), so the bytes of the job
  // sent so far have to be sent again; false for a file or device appended to.
  virtual bool Replays() const = 0;
  virtual bool OutOfPaper(int /*error*/) const { return false; }
  // The destination as VOXMERIL_PRINTER names it, for the user.
  virtual std::string Destination() const { return {}; }
  // What an error of this destination means, in words (the system's text by
  // default).
  virtual std::string Reason(int error) const;
  // True when a failure of Write or Close means the destination never got
  // going (a command the shell could not find or run): it counts as unopenable.
  virtual bool NotStarted(int /*error*/) const { return false; }
  // Up to how many bytes of output operations the open destination takes
  // gathered into one write; 0: each output operation is a write of its own.
  // Only a destination that does not replay may gather.
  virtual size_t GatherBytes() const { return 0; }

  // Who hears about waits (the job sets it; none: wait as long as it takes).
  void SetWait(PrinterWait* wait) { wait_ = wait; }

 protected:
  // For a port that waits: false when the job is given up.
  bool KeepWaiting() {
    waited_ = true;
    return !wait_ || wait_->Waiting();
  }
  // For a port whose wait is over.
  void WaitOver() {
    if (waited_ && wait_) wait_->Waited();
    waited_ = false;
  }

 private:
  PrinterWait* wait_ = nullptr;
  bool waited_ = false;
};

// A file or device to append to. A path the user named may be a link (to a
// device, say) and is followed; own_file marks the catalogue folder's own
// VOXMERIL.PRN, which is only ever a regular file: a link or a device planted
// under that name is refused (ELOOP, ENXIO) and gets nothing.
std::unique_ptr<PrinterPort> FilePort(std::string path, bool own_file = false);
std::unique_ptr<PrinterPort> CommandPort(std::string command);
// A new file DIR/NAME-YYYY-MM-DD-HHMMSS.pdf for each job (-2, -3 ... added
// rather than overwrite a file), written when the job ends.
std::unique_ptr<PrinterPort> PdfPort(std::string dir, std::string name);
// The port VOXMERIL_PRINTER names (read afresh on each call); 'job' names the
// list for the destinations that name a file after it.
std::unique_ptr<PrinterPort> PortFromEnvironment(std::string_view job = "list");

// The port each new job uses; tests replace it. An empty factory restores the
// environment's port.
using PrinterPortFactory = std::function<std::unique_ptr<PrinterPort>()>;
void SetPrinterPortFactory(PrinterPortFactory factory);
std::unique_ptr<PrinterPort> MakePrinterPort(std::string_view job = "list");

// One list's way to the printer. The destination is opened at the first output.
// A destination that cannot be opened asks once for the list: Retry opens it
// again, Ignore gives the rest of the list up. One that opens and then fails
// asks for each failed output: Retry sends what of it has not gone out, Ignore
// drops that and goes on with the next output. A destination that gathers
// outputs gets the same bytes and the same questions, each when the write that
// holds the failed output fails (at the latest when the job finishes).
class PrinterJob {
 public:
  PrinterJob(std::unique_ptr<PrinterPort> port, PrinterErrorHandler on_error,
             PrinterWait* wait = nullptr);
  // Sends what is gathered and closes an open destination, without asking
  // anything (a list left by a fatal error still has its earlier outputs out).
  ~PrinterJob();
  PrinterJob(const PrinterJob&) = delete;
  PrinterJob& operator=(const PrinterJob&) = delete;

  // One output operation of all the bytes (nothing once the job is given up).
  void Output(std::string_view bytes);
  // The same without a copy, where the destination gathers outputs: room for
  // an output of up to n bytes, to be written in place and then sent with
  // Commit of its length. nullptr where the destination takes each output on
  // its own, or before it is open: Output then. (Inline: a list makes one
  // output per detail line.)
  char* Room(size_t n) {
    if (used_ + n <= cap_) return gathered_.get() + used_;
    return RoomSlow(n);
  }
  void Commit(size_t n) {
    used_ += n;
    ends_.push_back(static_cast<uint32_t>(used_));
    if (used_ >= gather_) SendGathered();
  }
  // Ends the job; a command that fails is reported like a failed output (Retry
  // runs it again with the whole job).
  void Finish();
  // The rest of the list goes nowhere: Ignore on an unopenable destination,
  // or the user gave up a destination that kept the program waiting.
  bool GivenUp() const { return given_up_; }

 private:
  int EnsureOpen();
  void CloseQuietly();
  PrinterAnswer Ask(int error, bool unopened);
  // An unopenable destination: the one question of the list; true: try again.
  bool RetryUnopened(int error);
  // Sends the gathered outputs; a failure asks as for the output it falls in.
  void SendGathered();
  char* RoomSlow(size_t n);
  void Gathering();  // cap_ from open_, given_up_ and gather_
  void GiveUp() {
    given_up_ = true;
    Gathering();
  }

  std::unique_ptr<PrinterPort> port_;
  PrinterErrorHandler on_error_;
  bool open_ = false;
  bool given_up_ = false;
  std::string sent_;  // the job so far, kept for ports that replay
  // For a port that gathers: the outputs not yet sent, in a buffer kept from
  // one job to the next (so a list does not begin by clearing a fresh one).
  size_t gather_ = 0;  // the open port's GatherBytes; 0 when it does not gather
  std::unique_ptr<char[]> gathered_;
  size_t cap_ = 0;              // its size while outputs may be gathered; 0 otherwise
  size_t size_ = 0;             // the size of gathered_
  size_t used_ = 0;             // how much of it the outputs fill
  std::vector<uint32_t> ends_;  // where each of them ends in it
};

}  // namespace vox::platform
