// A record file that passes every call through and notes which records were
// read and written, in order, so a test can see exactly what an operation
// touched.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/files.h"

namespace gravlok::testing {

class RecordingFile : public RecordFile {
 public:
  explicit RecordingFile(std::unique_ptr<RecordFile> inner) : inner_(std::move(inner)) {}
  int RecordSize() const override { return inner_->RecordSize(); }
  int32_t RecordCount() override { return inner_->RecordCount(); }
  void Read(int32_t n, uint8_t* buf) override {
    reads.push_back(n);
    inner_->Read(n, buf);
  }
  void Write(int32_t n, const uint8_t* buf) override {
    writes.push_back(n);
    inner_->Write(n, buf);
  }
  void Close() override { inner_->Close(); }
  void ReadRecords(int32_t first, int32_t count, uint8_t* buf) override {
    for (int32_t i = 0; i < count; ++i) reads.push_back(first + i);
    inner_->ReadRecords(first, count, buf);
  }
  int64_t ByteSize() override { return inner_->ByteSize(); }
  void Truncate(int32_t count) override { inner_->Truncate(count); }
  void Sync() override { inner_->Sync(); }
  using RecordFile::Read;
  using RecordFile::Write;

  void Forget() {
    reads.clear();
    writes.clear();
  }

  std::vector<int32_t> reads;
  std::vector<int32_t> writes;

 private:
  std::unique_ptr<RecordFile> inner_;
};

}  // namespace gravlok::testing
