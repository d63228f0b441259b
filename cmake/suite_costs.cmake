# The longest GoogleTest suites and their seconds in a sanitized run on two cores (the longer of
# the two runs), given to CTest as each suite's COST. `ctest -j` starts the costliest first, so
# that no long suite starts last and runs on alone while the other cores idle; a fresh clone has
# no cost data of its own (CTest keeps what it measures in the build directory). Only the order
# of the tests depends on it; a suite not listed costs 0 and starts after these.
set(KUV_SUITE_COSTS
    NotesTest 157
    AnswerShare 140
    ToolReplyShare 115
    Removal 95
    BlockListShare 94
    KeepUp 70
    BusyDatabase 57
    EventStream 51
    OAuthRegister 39
    ReaderLimits 24
    McpTransport 24
    RegistrationFlood 22
    NoteListingTest 22
    DeletedReader 21
    KeptRoom 20
    NetworkShare 20
    AnswerBudget 16
    Http2Resets 15
    BlocksTest 15
    TrustedProxy 14
    Timeouts 13
    AnswerPace 13
    SlowPeers 11
    Identity 10
    Mcp 8
    Bearer 8
    RuVectorTest 7
    OAuthAuthorize 7
    Link 7
    OAuthToken 6
    Export 6
    DiskFull 6)
