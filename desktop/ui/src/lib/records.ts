// The records the web UI reads: those printed from the backend's codec tables
// (codecRecords.ts, generated) and those kept by hand (handRecords.ts).
export type * from "./codecRecords";
export type * from "./handRecords";
