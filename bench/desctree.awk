# The tree table conversion as a short awk program, to compare desctree with.
#   LC_ALL=C mawk -f desctree.awk DESCRIPTOR_FILE > TABLE
# Each line loses its CR bytes, then meets the heading, tree-number and identifier tests in
# that order; a test that finds its tag takes the first five characters off the line.
# Headings keep 100 characters, tree numbers 50, identifiers 7. A Ctrl-Z at the start of a
# line ends the input. Past 25,000 headings or 50,000 tree numbers no table is written.
BEGIN { ORS = "\r\n"; OFS = "\t" }

index($0, "\032") == 1 { exit }

{
  line = $0
  gsub(/\r/, "", line)
  if (index(line, "MH = ")) {
    if (headings == 25000) { too_many = 1; exit }
    line = substr(line, 6)
    heading[++headings] = substr(line, 1, 100)
  }
  if (index(line, "MN = ")) {
    if (trees == 50000) { too_many = 1; exit }
    line = substr(line, 6)
    tree[++trees] = substr(line, 1, 50)
    owner[trees] = headings
  }
  if (index(line, "UI = ")) {
    line = substr(line, 6)
    identifier[headings] = substr(line, 1, 7)
  }
}

END {
  if (too_many) exit 1
  for (t = 1; t <= trees; t++) {
    o = owner[t]
    print identifier[o], tree[t], heading[o]
  }
}
