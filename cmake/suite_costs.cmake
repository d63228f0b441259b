# The longest GoogleTest suites and their seconds in a sanitized run on two cores (the longer of
# the two runs), given to CTest as each suite's COST. `ctest -j` starts the costliest first, so
# that no long suite starts last and runs on alone while the other cores idle; a fresh clone has
# no cost data of its own (CTest keeps what it measures in the build directory). Only the order
# of the tests depends on it; a suite not listed costs 0 and starts after these.
set(KUV_SUITE_COSTS
    NotesTest 82
    AnswerShare 79
    ToolReplyShare 60
    BlockListShare 55
    KeepUp 41
    EventStream 33
    AnswerBudget 32
    BusyDatabase 30
    OAuthRegister 28
    DeletedReader 26
    ReaderLimits 25
    McpTransport 16
    Http2Resets 14
    Timeouts 13
    RegistrationFlood 13
    BlocksTest 8
    TrustedProxy 8
    OAuthAuthorize 7
    SlowPeers 7
    RuVectorTest 7
    Bearer 6
    OAuthToken 6
    Export 5
    Identity 5)
