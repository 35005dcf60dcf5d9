// Invented descriptor records: made-up heading words, tree numbers and scope notes drawn
// from a fixed-seed generator, laid out field by field as a yearly descriptor file is.
#include "bench/descriptor_generator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <vector>

namespace desctree::bench {
namespace {

/// splitmix64: the same numbers from the same seed on every host and compiler.
class Random {
 public:
  // The state starts as the seed itself, and nothing else feeds it, so two generators with the
  // same seed give the same sequence.
  explicit Random(std::uint64_t seed) : state_(seed) {}

  // Each call adds a fixed step to the state and returns a mix of the new state. Every value
  // depends on the seed and on how many draws came before it, so one extra or missing draw shifts
  // all later values.
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  /// A number from `low` to `high`, both included.
  int Between(int low, int high) {
    // Needs high >= low. The remainder of Next by the range size high - low + 1 is added to low,
    // so Between(1, 3) turns a remainder of 0, 1 or 2 into 1, 2 or 3.
    return low + static_cast<int>(Next() % static_cast<std::uint64_t>(high - low + 1));
  }
  // Holds for `percent` of the 100 values Between(1, 100) can give. Chance(40) holds on draws 1 to
  // 40, Chance(0) never holds and Chance(100) always does.
  bool Chance(int percent) { return Between(1, 100) <= percent; }
  template <std::size_t N>
  std::string_view Pick(const std::array<std::string_view, N>& words) {
    // The index is Next() % N, so the array must not be empty.
    return words[Next() % N];
  }

 private:
  std::uint64_t state_;
};

// Every piece is lowercase ASCII, and CapitalWord relies on each syllable starting with a
// lowercase letter.
constexpr std::array<std::string_view, 40> Syllables = {
    "ab", "bra", "cal", "cor", "del", "dex", "fen", "gar", "hy", "lam",
    "lyt", "mar", "mor", "myo", "nep", "neu", "ost", "pal", "phen", "pra",
    "pro", "quin", "ren", "ros", "sal", "sul", "tar", "tri", "vel", "xan",
    "zyl", "chlo", "der", "gli", "ka", "lo", "mi", "ne", "ri", "to"};
constexpr std::array<std::string_view, 16> Endings = {
    "in", "ase", "osis", "itis", "ine", "ide", "um", "al",
    "oma", "ia", "ol", "ate", "ene", "ics", "ysm", "on"};
constexpr std::array<std::string_view, 16> Nouns = {
    "Receptors", "Proteins", "Syndrome", "Diseases", "Agents", "Cells", "Factor", "Neoplasms",
    "Disorders", "Compounds", "Antigens", "Enzymes", "Glands", "Therapy", "Vessels", "Ducts"};
constexpr std::array<std::string_view, 12> Qualifiers = {
    "Chronic", "Acute", "Experimental", "Human", "Bacterial", "Viral",
    "Congenital", "Familial", "Inhibitors", "Antagonists", "Physiology", "Surgery"};
constexpr std::array<std::string_view, 16> JoiningWords = {
    "the", "of", "and", "in", "a", "to", "which", "is",
    "by", "with", "that", "from", "or", "as", "an", "for"};
constexpr std::array<std::string_view, 28> QualifierCodes = {
    "AA", "AB", "AD", "AE", "AG", "AI", "AN", "BI", "BL", "CF", "CH", "CL", "CS", "CT",
    "DE", "DU", "EC", "GE", "HI", "IM", "IP", "ME", "PD", "PK", "PO", "RE", "SD", "TU"};
constexpr std::array<std::string_view, 4> LexicalTags = {"LAB", "NON", "EQV", "ABX"};
constexpr std::array<std::string_view, 3> Breadths = {"NRW", "BRD", "REL"};
constexpr std::string_view TreeCategories = "ABCDEFGHIJKLMNVZ";
constexpr std::string_view LineEnd = "\r\n";

/// Joins the pieces. The elements of a braced list are evaluated left to right, so the
/// random draws among them keep their order on every compiler.
std::string Concat(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (const std::string_view piece : pieces) text += piece;
  return text;
}

// One to three syllables, then one ending: "mar" + "ost" + "itis" gives "marostitis".
std::string Word(Random& random) {
  std::string word;
  const int syllables = random.Between(1, 3);
  for (int i = 0; i < syllables; ++i) word += random.Pick(Syllables);
  word += random.Pick(Endings);
  return word;
}

std::string CapitalWord(Random& random) {
  std::string word = Word(random);
  // Subtracting 'a' and adding 'A' turns the lowercase first letter into its capital.
  word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word;
}

/// "Phenomorine", "Lamitis Receptors", "Saltarate Syndrome, Chronic", ...
std::string Heading(Random& random) {
  std::string heading = CapitalWord(random);
  // Each optional part draws its Chance whether or not it is taken, so the number of draws varies
  // from heading to heading.
  if (random.Chance(40)) heading += Concat({" ", CapitalWord(random)});
  if (random.Chance(45)) heading += Concat({" ", random.Pick(Nouns)});
  if (random.Chance(25)) heading += Concat({", ", random.Pick(Qualifiers)});
  // Now and then one longer than the table keeps, so that the cut is exercised.
  if (random.Chance(1) && random.Chance(5)) {
    while (heading.size() <= 110) heading += Concat({" ", CapitalWord(random)});
  }
  return heading;
}

std::string Digits(Random& random, int count) {
  std::string digits;
  // Each digit 0 to 9 is drawn separately and leading zeros are kept: three draws of 0, 0 and 7
  // give "007".
  for (int i = 0; i < count; ++i) digits += static_cast<char>('0' + random.Between(0, 9));
  return digits;
}

// A four-digit year from 1963 to 2003, as text.
std::string Year(Random& random) { return std::to_string(random.Between(1963, 2003)); }

/// "19740312": a date of the form the record dates take.
std::string Date(Random& random, int first_year, int last_year) {
  const int year = random.Between(first_year, last_year);  // drawn in order, not as arguments
  const int month = random.Between(1, 12);
  // Days stop at 28, so every month gives a real date.
  const int day = random.Between(1, 28);
  char date[16];
  std::snprintf(date, sizeof date, "%04d%02d%02d", year, month, day);
  return date;
}

/// "C14.280.647.500": a category letter, two digits, then groups of three digits.
std::string TreeNumber(Random& random) {
  // The category letter is one of the 16 letters of TreeCategories, indexed by Next() % 16.
  std::string number(1, TreeCategories[random.Next() % TreeCategories.size()]);
  char group[8];
  // A two-digit group from 01 to 25 comes first, then 1 to 6 dot-separated three-digit groups.
  // Depth 2 with draws 280 and 7 gives a number like C14.280.007.
  std::snprintf(group, sizeof group, "%02d", random.Between(1, 25));
  number += group;
  const int depth = random.Between(1, 6);
  for (int i = 0; i < depth; ++i) {
    std::snprintf(group, sizeof group, ".%03d", random.Between(1, 999));
    number += group;
  }
  return number;
}

/// "term|T109|T195|LAB|NRW|NLM (1991)|900308|abbcdef", or only the term.
std::string EntryTerm(Random& random, const std::string& heading) {
  // In 30 of 100 cases the term is the heading plus a capital word, as in "Lamitis, Neuase".
  // Otherwise it is a fresh heading, which makes its own draws.
  std::string term = random.Chance(30) ? Concat({heading, ", ", CapitalWord(random)}) : Heading(random);
  // 35 in 100 terms stop here as a bare term; the rest get the pipe-separated fields.
  if (random.Chance(35)) return term;
  term += Concat({"|T", Digits(random, 3)});
  if (random.Chance(40)) term += Concat({"|T", Digits(random, 3)});
  term += Concat({"|", random.Pick(LexicalTags), "|", random.Pick(Breadths)});
  // substr(2) drops the century, so a date of 19990312 becomes 990312.
  term += Concat({"|NLM (", Year(random), ")|", Date(random, 1990, 2003).substr(2), "|abbcdef"});
  return term;
}

/// Scope-note text of exactly `length` bytes: sentences of invented and joining words.
std::string NoteText(Random& random, std::size_t length) {
  std::string note;
  bool sentence_start = true;
  // Whole words are appended until the text reaches `length`. resize then cuts inside the last
  // word or its separator, so the result is exactly `length` bytes.
  while (note.size() < length) {
    std::string word = random.Chance(45) ? std::string(random.Pick(JoiningWords)) : Word(random);
    if (random.Chance(3)) for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A sentence start capitalises only the first letter, after any all-caps change.
    if (sentence_start) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    note += word;
    sentence_start = random.Chance(8);
    note += sentence_start ? ". " : random.Chance(6) ? ", " : " ";
  }
  note.resize(length);
  // The last byte becomes a full stop; a length of 0 gives an empty note.
  if (length > 0) note.back() = '.';
  return note;
}

/// How many tree numbers each record has: exactly `total` in all; a few records have none.
std::vector<int> TreeNumbersPerRecord(Random& random, std::int32_t records, std::int32_t total) {
  constexpr int MostPerRecord = 9;
  // Every record starts with one tree number, so `assigned` starts equal to `records`.
  std::vector<int> counts(static_cast<std::size_t>(records), 1);
  std::int64_t assigned = records;
  for (int& count : counts) {
    // About 6 records in 1000 drop to none. The condition assigned > 1 keeps at least one tree
    // number assigned.
    if (random.Between(1, 1000) <= 6 && assigned > 1) {
      count = 0;
      --assigned;
    }
  }
  // Tree numbers are then added one at a time to random records that have at least one and fewer
  // than MostPerRecord. Records with none stay empty and no record passes 9. For example, 3
  // records and a total of 5, starting at 1,1,1, end at counts such as 2,1,2.
  while (assigned < total) {
    int& count = counts[random.Next() % counts.size()];
    if (count == 0 || count == MostPerRecord) continue;
    ++count;
    ++assigned;
  }
  return counts;
}

// Appends each field as "TAG = value" and each plain line as given, each ending in CR LF. The
// string belongs to the caller and must outlive the writer.
class RecordWriter {
 public:
  explicit RecordWriter(std::string& text) : text_(text) {}
  void Field(std::string_view tag, std::string_view value) {
    text_ += tag;
    text_ += " = ";
    text_ += value;
    text_ += LineEnd;
  }
  void Line(std::string_view line) {
    text_ += line;
    text_ += LineEnd;
  }

 private:
  std::string& text_;
};

/// The fields before the scope note: up to the semantic types.
void WriteRecordHead(RecordWriter& record, Random& random, const std::string& heading,
                     int tree_numbers) {
  record.Line("*NEWRECORD");
  record.Field("RECTYPE", "D");
  record.Field("MH", heading);
  if (random.Chance(60)) {
    std::string codes(random.Pick(QualifierCodes));
    const int count = random.Between(2, 24);
    // AQ carries `count` codes: the first one, then count - 1 more, each joined by a space. Codes
    // may repeat.
    for (int i = 1; i < count; ++i) codes += Concat({" ", random.Pick(QualifierCodes)});
    record.Field("AQ", codes);
  }
  const int print_entries = random.Between(0, 2);
  // Each print entry or entry draws its own term, which may start with the heading.
  for (int i = 0; i < print_entries; ++i) record.Field("PRINT ENTRY", EntryTerm(random, heading));
  const int entries = random.Between(0, 9);
  for (int i = 0; i < entries; ++i) record.Field("ENTRY", EntryTerm(random, heading));
  // Writes one MN line per tree number planned for this record, so the lines written add up to the
  // counts summed in GenerateDescriptorFile.
  for (int i = 0; i < tree_numbers; ++i) record.Field("MN", TreeNumber(random));
  if (random.Chance(15)) record.Field("PA", Heading(random));
  record.Field("MH_TH", Concat({"NLM (", Year(random), ")"}));
  const int semantic_types = random.Between(1, 2);
  for (int i = 0; i < semantic_types; ++i) record.Field("ST", Concat({"T", Digits(random, 3)}));
}

/// The fields after the scope note, the identifier last.
void WriteRecordTail(RecordWriter& record, Random& random, int identifier) {
  if (random.Chance(10)) {
    record.Field("OL", Concat({"use ", CapitalWord(random), " to search ", Heading(random), " ",
                               Year(random), "-", Digits(random, 2)}));
  }
  if (random.Chance(35)) record.Field("PM", Concat({Digits(random, 2), "; see ", Heading(random)}));
  if (random.Chance(40)) record.Field("HN", Concat({Digits(random, 2), "; was ", Heading(random)}));
  record.Field("MR", Date(random, 2001, 2003));
  record.Field("DA", Date(random, 1963, 2003));
  record.Field("DC", "1");
  record.Field("DX", Date(random, 1966, 2003));
  char ui[16];
  // The identifier is padded to six digits: 7 gives D000007.
  std::snprintf(ui, sizeof ui, "D%06d", identifier);
  record.Field("UI", ui);
  // A blank line ends the record.
  record.Line("");
}

/// Emits a scope-note line of `line_bytes` bytes, a block at a time, then the line end.
void EmitLongNote(Random& random, std::size_t line_bytes,
                  const std::function<void(std::string_view)>& emit) {
  // The note text is made once as a 1 MiB block and sent again and again, so memory stays at one
  // block whatever `line_bytes` is.
  constexpr std::size_t BlockSize = 1 << 20;
  const std::string tag = "MS = ";
  const std::string block = NoteText(random, BlockSize);
  emit(tag);
  // `line_bytes` includes the "MS = " tag. A value of 3 MiB + 5 gives the tag and then three whole
  // blocks. A value at or below the tag's length gives the tag alone.
  std::size_t left = line_bytes > tag.size() ? line_bytes - tag.size() : 0;
  while (left > 0) {
    const std::size_t take = std::min(left, block.size());
    // The last piece may be only the first part of the block.
    emit(std::string_view(block).substr(0, take));
    left -= take;
  }
  emit(LineEnd);
}

}  // namespace

GeneratedFile GenerateDescriptorFile(const GeneratorOptions& options,
                                     const std::function<void(std::string_view)>& emit) {
  Random random(options.seed);
  Random notes(options.seed ^ 0x5C09E0F7ull);  // notes apart: their length changes no other draw
  // The whole per-record plan is drawn before any heading, from the same stream.
  const std::vector<int> tree_counts =
      TreeNumbersPerRecord(random, options.records, options.tree_numbers);
  GeneratedFile file;
  int identifier = 0;
  // One buffer is reused for every record and emitted once per record.
  std::string text;
  for (std::int32_t r = 0; r < options.records; ++r) {
    const std::string heading = Heading(random);
    const int tree_numbers = tree_counts[static_cast<std::size_t>(r)];
    // Identifiers rise by 1 to 3 per record, so they strictly increase: draws of 2, 1 and 3 give
    // D000002, D000003 and D000006.
    identifier += random.Between(1, 3);
    // Drawn from `random` even when the long note replaces this record's note, so the main stream
    // makes the same draws in every variant.
    const std::size_t note_length = static_cast<std::size_t>(random.Between(60, 640));
    // Only the record at index records / 2 gets the long line: index 11300 when there are 22600
    // records.
    const bool long_note = options.long_line_bytes > 0 && r == options.records / 2;

    text.clear();
    RecordWriter record(text);
    WriteRecordHead(record, random, heading, tree_numbers);
    if (long_note) {
      // The head goes out first and the long line is streamed straight to `emit`; the tail is then
      // built in the cleared buffer. The byte count adds the head, the line and its CR LF here,
      // and the tail below.
      emit(text);
      file.bytes += text.size() + options.long_line_bytes + LineEnd.size();
      EmitLongNote(notes, options.long_line_bytes, emit);
      text.clear();
    } else {
      // note_scale multiplies the drawn length: notes run 60 to 640 bytes at scale 1 and 240 to
      // 2560 bytes at scale 4.
      record.Field("MS", NoteText(notes, note_length * static_cast<std::size_t>(options.note_scale)));
    }
    WriteRecordTail(record, random, identifier);
    emit(text);
    file.bytes += text.size();
    ++file.records;
    file.tree_numbers += tree_numbers;
  }
  return file;
}

// Collects every emitted piece into one string, so the whole file is held in memory.
std::string GenerateDescriptorText(const GeneratorOptions& options) {
  std::string text;
  GenerateDescriptorFile(options, [&text](std::string_view piece) { text += piece; });
  return text;
}

}  // namespace desctree::bench
