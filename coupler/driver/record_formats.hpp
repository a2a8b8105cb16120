#pragma once
// The text of every record the run writes, as format strings of the record engine.

namespace velmor::formats {

// Banner: the program and what it does.
inline constexpr const char* BANNER =
    "(' VELMOR: E-plane waveguide branch-guide coupler analysis',/,"
    "' (multimode mode matching, scattering parameters versus frequency)')";

// One quarter of the E-plane section, with the labels the description uses.
inline constexpr const char* FIGURE =
    "(10X,'                                                :S2     ',/,"
    "10X,'                                                :       ',/,"
    "10X,'..S1....................................................',/,"
    "10X,'        |      |      |<-h2->|<-l3->|<-h3->|<- L4  ->| ^',/,"
    "10X,'        |<-h1->|<-l2->|      |______|      |____:____| .',/,"
    "10X,'  <-l1->|      |______|         ^            ^  :       ',/,"
    "10X,'  ______|         ^             .            .  :      .',/,"
    "10X,'    ^             .             .            .  :      t',/,"
    "10X,'    .             b2            b3           b4 :      .',/,"
    "10X,'    b1            .             .            .  :      .',/,"
    "10X,'    .             .             .            .  :      .',/,"
    "10X,'  __v_____________v_____________v____________v________ v',/,"
    "10X,'                                                :       ',/,"
    "5X,' 1/4 of the E plane section of a branch-guide coupler',/,"
    "5X,' (S1,S2 planes of symmetry; a=common width of waveguides)')";

// Reading the description.
inline constexpr const char* BRANCH_COUNT_FIELD = "(I2)";
// By Fortran rules a field without a decimal point has its last six digits taken as decimals, so
// 1234567 reads as 1.234567. Values in the description therefore need their point written out.
inline constexpr const char* REAL_FIELD = "(E12.6)";

// Echo of the description.
inline constexpr const char* CONSOLE_ECHO =
    "(/,' CHECK DATA INTO THE INPUT FILE = VLMDAT.DAT !',/,' No. of branches=',I2,5X,"
    "'(all dimensions are in meters)',/,'  a =',E12.6,4X,' t =',E12.6)";
// Takes the same three values in the same order as CONSOLE_ECHO: the number of branches, a and t.
inline constexpr const char* RESULT_ECHO =
    "(/,/,' input data from file VLMDAT.DAT:',/,' No. of branches=',I2,5X,"
    "'(all dimensions are in meters)',/,'  a =',E12.6,4X,' t =',E12.6)";
// Takes an index and a value. The source escapes leave two backslashes in the format, the
// descriptor that holds the record open so that the next value continues on the same line. I1 has
// room for one digit, so the index must stay below 10.
inline constexpr const char* HEIGHT_ECHO = "(' B',I1,' =',E12.6,3X,\\\\)";
inline constexpr const char* LENGTH_ECHO = "(' l',I1,' =',E12.6,3X,\\\\)";
inline constexpr const char* WIDTH_ECHO = "(' h',I1,' =',E12.6,3X,\\\\)";
// One space and the end of the record, which finishes a line the echoes above have left open.
inline constexpr const char* BLANK_RECORD = "(' ')";
inline constexpr const char* BAND_QUESTION = "(/,/,' f1, f2, deltaf (GHz) ?')";
inline constexpr const char* BAND_ECHO = "(' f1=',E12.6,4X,' f2=',E12.6,4X,' deltaf=',E12.6)";

// Mode counts and the start of the computation.
inline constexpr const char* BRANCH_MODES = "(' NUMERO DEI MODI NEI BRACCI=',I2)";
// Written before the counts are checked, so a count outside the permitted range can appear here
// ahead of its refusal.
inline constexpr const char* PORT_MODES = "(' NUMERO DEI MODI NELLA GUIDA 1 =',I2)";
inline constexpr const char* IN_PROGRESS = "(/,' COMPUTATION OF SCATTERING PARAMETERS IN PROGRESS')";

// Column headers of the results.
inline constexpr const char* DB_HEADER =
    "(/,' S11=return loss, S12=isolation,',' S13=insertion loss, S14=coupling',/,/,"
    "'  |S11|(dB)',1X,' |S12|',5X,' |S13|',5X,' |S14|',3X,'<S13(degrees)',' <S14',8X,'freq.(GHz)',/)";
// The blanks after |S11| fill the place of (dB) in DB_HEADER. Both first columns are thus 11
// characters wide, like the space and E10.4 that open DATA_RECORD, which serves both tables.
inline constexpr const char* LINEAR_HEADER =
    "(/,' S11=return loss, S12=isolation,',' S13=insertion loss, S14=coupling',/,/,"
    "'  |S11|    ',1X,' |S12|',5X,' |S13|',5X,' |S14|',3X,'<S13(degrees)',' <S14',8X,'freq.(GHz)',/)";

// One data record per frequency: four magnitudes, two phases, the frequency in GHz.
inline constexpr const char* DATA_RECORD = "(' ',E10.4,1X,E10.4,1X,E10.4,1X,E10.4,1X,E10.4,1X,E10.4,1X,E12.6)";

// End of the run.
inline constexpr const char* CLOSING_MESSAGE =
    "(/,' output data are contained in:',/,' VLMS.DAT (s-parameters in linear scale)',/,"
    "' VLMS_DB.DAT (s-parameters in dB)',/,' (phases are in degrees)')";

// Descriptions the analysis cannot handle.
inline constexpr const char* TOO_MANY_BRANCHES = "(/,' ERROR: branch number greater than 11 (see users manual')";
inline constexpr const char* BELOW_CUT_OFF = "(/,' ERROR: waveguide is below cut-off')";
// No leading slash here, so unlike its neighbours this message has no empty line before it.
inline constexpr const char* ABOVE_OPERATIVE_BAND = "(' ERROR: waveguide is above operative band')";
inline constexpr const char* TOO_FEW_BRANCHES = "(/,' ERROR: branch number less than 1')";
inline constexpr const char* WIDTH_NOT_POSITIVE = "(/,' ERROR: waveguide width a must be greater than 0')";
inline constexpr const char* HEIGHT_T_NOT_POSITIVE = "(/,' ERROR: height t must be greater than 0')";
inline constexpr const char* HEIGHT_NOT_POSITIVE = "(/,' ERROR: height B',I1,' must be greater than 0')";
inline constexpr const char* HEIGHT_NOT_BELOW_T = "(/,' ERROR: height B',I1,' must be less than t')";
// Zero is accepted for a length, while the heights and widths must be above it.
inline constexpr const char* LENGTH_NEGATIVE = "(/,' ERROR: length l',I1,' must not be negative')";
inline constexpr const char* BRANCH_WIDTH_NOT_POSITIVE = "(/,' ERROR: width h',I1,' must be greater than 0')";
// requested_points divides by deltaf, so a zero step has no point count.
inline constexpr const char* STEP_NOT_POSITIVE = "(/,' ERROR: frequency step deltaf must be greater than 0')";
// The limit is the largest 32-bit int, the type of point_count in SweepPlan. A band of 1 GHz in
// steps of 0.4 Hz would need about 2.5e9 points and exceed it.
inline constexpr const char* TOO_MANY_POINTS = "(/,' ERROR: the frequency step gives more than 2147483647 points')";
// Takes the section number first, then its mode count. I7 leaves room for counts too wide for the
// I2 of the mode count lines.
inline constexpr const char* SECTION_MODES_OUT_OF_RANGE =
    "(/,' ERROR: main-line section',I2,' gets',I7,' modes (1 to 15 possible)')";
inline constexpr const char* BRANCH_MODES_OUT_OF_RANGE =
    "(/,' ERROR: the branch regions get',I7,' modes (1 to 15 possible)')";
// The limit applies to the sum over the joined sections, so two sections of 8 modes, each
// permitted alone, give 16 and are refused.
inline constexpr const char* CELL_MODES_TOO_MANY =
    "(/,' ERROR: branch',I2,' joins sections with',I7,' modes in all (15 possible)')";

// Failure inside the network algebra.
inline constexpr const char* SINGULAR_MATRIX = "(' matrice non invertibile')";

}  // namespace velmor::formats
