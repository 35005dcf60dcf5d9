// Reads a text file as lines, through one large buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "extract/block_marks.h"
#include "extract/line_source.h"
#include "platform/byte_stream.h"

namespace platform {

/// Line input rules: a line ends at LF; every CR byte is dropped from the text; the last
/// line needs no LF; the input ends at the end of the file or where a line would begin
/// with Ctrl-Z (26). A Ctrl-Z inside a line is text. The first failed read ends the input
/// with LineStatus::ReadFailed. Lines that fit in the buffer are given in place; a longer
/// one is gathered on the heap, and LineStatus::OutOfMemory says that it did not fit there.
/// Each buffer is marked once as it is read (block_marks.h); lines given in place carry
/// their tag marks. With Selection::LinesTheScanNeeds, lines in the buffer that the
/// marks show the scan would ignore are passed over (desctree::NextLineToScan).
class LineReader final : public desctree::LineSource {
 public:
  static constexpr std::size_t DefaultBufferSize = 256 * 1024;
  enum class Selection { EveryLine, LinesTheScanNeeds };

  explicit LineReader(ByteReader& input, std::size_t buffer_size = DefaultBufferSize,
                      Selection selection = Selection::EveryLine);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  desctree::LineStatus NextLine(desctree::Line& line) override;

  /// Why reading failed, after LineStatus::ReadFailed.
  Error ReadError() const { return read_error_; }
  /// The code address of the allocation that failed, after LineStatus::OutOfMemory.
  std::uintptr_t FailedAllocationSite() const { return failed_allocation_site_; }

 private:
  /// The usual line in one pass: one that ends in the buffer with LF or CR LF and holds no
  /// other CR. False, having taken nothing, for any other.
  bool TakeLineInPlace(desctree::Line& line);
  /// The LFs and CRs of a block of the buffer.
  std::uint64_t LineEnds(std::size_t block) const;
  /// Any line: one that runs past the buffer, holds a CR of its own or ends the input.
  desctree::LineStatus NextLineFromAnywhere(desctree::Line& line);
  bool Refill();
  bool Gather(const char* data, std::size_t size);
  bool GrowGathered(std::size_t needed);
  desctree::LineStatus Finish(desctree::LineStatus status);

  ByteReader& input_;
  Selection selection_;
  std::size_t buffer_size_;  // bytes read at a time
  char* storage_;
  char* buffer_;             // in storage_: buffer_size_ rounded up to whole blocks, with margins
  std::uint64_t* mark_words_;
  desctree::BlockMarks marks_;  // of the buffer's blocks, and a word of 0 after the last
  std::size_t marked_blocks_ = 0;
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
  char* gathered_ = nullptr;  // a line that runs past the end of the buffer
  std::size_t gathered_size_ = 0;
  std::size_t gathered_capacity_ = 0;
  bool ended_ = false;
  desctree::LineStatus final_status_ = desctree::LineStatus::End;
  Error read_error_;
  std::uintptr_t failed_allocation_site_ = 0;
};

}  // namespace platform
