"""A normal run: the table, "Begin" and "End", status 0; an older table is replaced."""

import contextlib
import os
import stat
import tempfile
from pathlib import Path

from desctree_testing.assertions import DesctreeTestCase
from desctree_testing.expected import NORMAL_STDOUT
from desctree_testing.features import Feature
from desctree_testing.skips import skip_with
from desctree_testing.run import run_desctree

# Four records as a descriptor file gives them, with the fields around the three tags.
# Ethylenediamine has no tree number, Calcimycin three; Abdomen's identifier comes first.
DESCRIPTOR_LINES = [
    b"*NEWRECORD",
    b"RECTYPE = D",
    b"MH = Calcimycin",
    b"AQ = AA AD AE AG AI AN BI BL CF CH CL CS CT DU EC HI IM IP ME PD PK PO RE SD ST TO TU UR",
    b"ENTRY = A-23187|T109|T195|LAB|NRW|NLM (1991)|900308|abbcdef",
    b"ENTRY = A23187",
    b"MN = D03.438.221.173",
    b"MN = D03.633.100.221.173",
    b"MN = D04.345.241.654.500",
    b"PA = Calcium Ionophores",
    b"MH_TH = NLM (1975)",
    b"ST = T109",
    b"N1 = 4-Benzoxazolecarboxylic acid, 5-(methylamino)-2-((3,9,11-trimethyl-8-(1-methyl-2-oxo-"
    b"2-(1H-pyrrol-2-yl)ethyl)-1,7-dioxaspiro(5.5)undec-2-yl)methyl)-",
    b"RN = 52665-69-7",
    b"MS = An ionophorous, polyether antibiotic from Streptomyces chartreusensis.",
    b"PM = 91; was A 23187 1975-90 (see under ANTIBIOTICS 1975-83)",
    b"HN = 91(75); was A 23187 1975-90 (see under ANTIBIOTICS 1975-83)",
    b"DA = 19741119",
    b"DC = 1",
    b"DX = 19840101",
    b"UI = D000001",
    b"",
    b"*NEWRECORD",
    b"RECTYPE = D",
    b"MH = Ethylenediamine",
    b"PRINT ENTRY = 1,2-Diaminoethane|T109|EQV|NLM (2004)|030107|abcdef",
    b"MH_TH = NLM (2004)",
    b"MS = A colorless, alkaline liquid; used as a solvent.",
    b"UI = D019821",
    b"",
    b"*NEWRECORD",
    b"RECTYPE = D",
    b"MH = Abdomen",
    b"UI = D000005",
    b"AQ = AB BS CH CY DE EM EN GE IN IR ME MI PA PH PP PS RA RI SE SU TR UL US VI",
    b"MN = A01.047",
    b"MH_TH = NLM (1966)",
    b"ST = T029",
    b"MS = That portion of the body that lies between the thorax and the pelvis.",
    b"DC = 1",
    b"",
    b"*NEWRECORD",
    b"RECTYPE = D",
    b"MH = Body Temperature Regulation",
    b"ENTRY = Heat Loss|T042|NON|EQV|NLM (1994)|930324|abbcdef",
    b"MN = G07.700.240.180",
    b"MN = G10.261.326.140",
    b"FX = Fever",
    b"UI = D001833",
    b"",
]
DESCRIPTOR_FILE = b"".join(line + b"\r\n" for line in DESCRIPTOR_LINES)

TREE_TABLE = (
    b"D000001\tD03.438.221.173\tCalcimycin\r\n"
    b"D000001\tD03.633.100.221.173\tCalcimycin\r\n"
    b"D000001\tD04.345.241.654.500\tCalcimycin\r\n"
    b"D000005\tA01.047\tAbdomen\r\n"
    b"D001833\tG07.700.240.180\tBody Temperature Regulation\r\n"
    b"D001833\tG10.261.326.140\tBody Temperature Regulation\r\n"
)


class NormalRun(DesctreeTestCase):
    def test_writes_the_table_and_begin_end(self):
        result = run_desctree(DESCRIPTOR_FILE)
        self.assertRun(result, stdout=NORMAL_STDOUT, status=0, table=TREE_TABLE)

    def test_same_table_from_lf_line_ends_and_no_final_line_end(self):
        cases = [
            ("LF line ends", b"".join(line + b"\n" for line in DESCRIPTOR_LINES)),
            ("no line end after the last line", DESCRIPTOR_FILE.rstrip(b"\r\n")),
        ]
        for name, descriptor_file in cases:
            with self.subTest(name):
                self.assertRun(run_desctree(descriptor_file), NORMAL_STDOUT, 0, TREE_TABLE)

    def test_replaces_a_longer_older_table_exactly(self):
        older = b"D999999\tZ99.999\tA heading from an older run\r\n" * 200
        self.assertGreater(len(older), len(TREE_TABLE))
        result = run_desctree(DESCRIPTOR_FILE, older_table=older)
        self.assertRun(result, NORMAL_STDOUT, 0, TREE_TABLE)

    def test_input_without_tree_numbers_gives_an_empty_table(self):
        cases = [
            ("empty file", b""),
            ("Ctrl-Z at the start", b"\x1a" + DESCRIPTOR_FILE),
            ("Ctrl-Z at the start, nothing after it", b"\x1a"),
            ("records without tree numbers", b"MH = Ethylenediamine\r\nUI = D019821\r\n"),
        ]
        for name, descriptor_file in cases:
            with self.subTest(name):
                self.assertRun(run_desctree(descriptor_file), NORMAL_STDOUT, 0, b"")
            with self.subTest(name + ", older table replaced"):
                result = run_desctree(descriptor_file, older_table=TREE_TABLE)
                self.assertRun(result, NORMAL_STDOUT, 0, b"")

    def test_a_ctrl_z_after_the_first_record_ends_the_input(self):
        end = DESCRIPTOR_FILE.index(b"*NEWRECORD", 1)
        result = run_desctree(DESCRIPTOR_FILE[:end] + b"\x1a" + DESCRIPTOR_FILE[end:])
        self.assertRun(result, NORMAL_STDOUT, 0, TREE_TABLE[:TREE_TABLE.index(b"D000005")])

    def test_arguments_are_ignored(self):
        for args in (["-h"], ["--help", "/?"], ["c:\\other\\file.bin", "out.txt", ""]):
            with self.subTest(args=args):
                result = run_desctree(DESCRIPTOR_FILE, args=args)
                self.assertRun(result, NORMAL_STDOUT, 0, TREE_TABLE)



def table_linked_to(target: str, links_after: list):
    """A run's while_running: desctree.txt is a symbolic link to `target`; what the link
    leads to after the run (None: no link) is added to `links_after`."""
    @contextlib.contextmanager
    def link(paths):
        os.symlink(target, paths.table)
        yield
        links_after.append(os.readlink(paths.table) if os.path.islink(paths.table) else None)
    return link


class TableThroughASymbolicLink(DesctreeTestCase):
    """desctree.txt as a symbolic link: the table goes where it leads, as a shell's `>`
    would put it, and the link stays."""

    def setUp(self):
        skip_with(Feature.WINE, "Wine follows the link itself")
        folder = tempfile.TemporaryDirectory(prefix="desctree-e2e-elsewhere-")
        self.addCleanup(folder.cleanup)
        self.elsewhere = folder.name

    def test_writes_the_table_into_the_file_it_leads_to(self):
        older = os.path.join(self.elsewhere, "older.txt")
        Path(older).write_bytes(b"D999999\tZ99.999\tOlder\r\n" * 100)
        missing = os.path.join(self.elsewhere, "missing.txt")
        for name, target in (("an older table elsewhere", older), ("a missing file", missing)):
            with self.subTest(name):
                links_after = []
                result = run_desctree(DESCRIPTOR_FILE,
                                      while_running=table_linked_to(target, links_after))
                self.assertRun(result, NORMAL_STDOUT, 0, TREE_TABLE)
                self.assertEqual(links_after, [target])
                self.assertEqual(Path(target).read_bytes(), TREE_TABLE)

    def test_a_link_to_dev_null_takes_the_table(self):
        links_after = []
        result = run_desctree(DESCRIPTOR_FILE,
                              while_running=table_linked_to(os.devnull, links_after))
        self.assertRun(result, NORMAL_STDOUT, 0, b"")
        self.assertEqual(links_after, [os.devnull])
        self.assertTrue(stat.S_ISCHR(os.stat(os.devnull).st_mode))


class BundledSample(DesctreeTestCase):
    """The sample that the README's first command converts gives the table kept beside it."""

    SAMPLES = Path(__file__).resolve().parents[2] / "samples"

    def test_sample_gives_its_table(self):
        result = run_desctree((self.SAMPLES / "d2004.bin").read_bytes())
        self.assertRun(result, NORMAL_STDOUT, 0, (self.SAMPLES / "desctree.txt").read_bytes())
