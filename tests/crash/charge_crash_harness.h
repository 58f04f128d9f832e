#pragma once

// The till of the crash tests runs in a child process: this test program started again with the
// disabled till test selected and the environment below. The parent keeps the development
// server, so what the server received survives every death of the till.

namespace palvenor::test::crash {

// The child's per-user root (database, preferences, protection key and the charged journal).
inline constexpr char kChildRootVar[] = "PALVENOR_CRASH_CHILD_ROOT";
// The development server: its port, CA file and API key.
inline constexpr char kChildPortVar[] = "PALVENOR_CRASH_CHILD_PORT";
inline constexpr char kChildCaVar[] = "PALVENOR_CRASH_CHILD_CA";
inline constexpr char kChildApiKeyVar[] = "PALVENOR_CRASH_CHILD_API_KEY";
// How many completed sales the database must hold before the till drains its outbox and exits.
inline constexpr char kChildSalesVar[] = "PALVENOR_CRASH_CHILD_SALES";
// The product's hook: the named point kills the process (core/diagnostics/crash_point.h).
inline constexpr char kCrashAtVar[] = "PALVENOR_CRASH_AT";

// The gtest filter that selects the till in the child.
inline constexpr char kChildFilter[] = "--gtest_filter=ChargeCrashTill.DISABLED_ChargesAndDrains";

// Exit codes of the till besides 0 (drained) and gtest's 1.
inline constexpr int kInsaneCartExit = 3;
inline constexpr int kNotDrainedExit = 4;

// Every line of the journal: a sale the till saw charged ("<sale id> <ticket>").
inline constexpr char kJournalFile[] = "charged.txt";

// The first line of every sale names its ticket: "ticket-<n>", n counting from 1, so a cart
// charged twice shows as two completed sales of one ticket.
inline constexpr char kTicketPrefix[] = "ticket-";

}  // namespace palvenor::test::crash
