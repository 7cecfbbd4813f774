// A start on a store that does not open, that was found cut to zero bytes
// beside a copy of its projects, or that is not the store the copies were
// made from, against the real program: the page shows
// the start's error, which names the newest whole backup and how to put it
// back, and says it; a command run beside it answers the same error.
import { execFileSync, spawnSync } from "node:child_process";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { BIN, MOCK, NO_BACKEND, dataDir, noPythonSqlite, recordSaid, saidSince, sessionEnv, startSession, type Session } from "./harness";

const missing = noPythonSqlite("write a backup");
if (missing) console.warn(`Broken store flow skipped: ${missing}`);

const sqlite = (file: string, sql: string) =>
  execFileSync("python3", ["-c", "import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); c.executescript(sys.argv[2]); c.commit()", file, sql]);

interface Broken {
  name: string;
  /** The store's bytes as the start finds them, or what makes it. */
  store: string | { sql: string };
  /** What the kept copy holds. */
  copySql: string;
  /** The start's error, given the store's and the copy's paths. */
  error: (store: string, copy: string) => string;
}

const putBack = (store: string, copy: string) =>
  `${copy}: to put it back, close Quorvane, copy that file over ${store}, delete zelvador.db-wal and zelvador.db-shm ` +
  "beside it if they are there, then start Quorvane again.";

const cases: Broken[] = [
  {
    name: "a store that does not open",
    store: "x".repeat(4096),
    copySql: "CREATE TABLE t (x)",
    error: (store, copy) => `database error: file is not a database. The newest whole backup of it is ${putBack(store, copy)}`,
  },
  {
    name: "a store cut to zero bytes beside a copy of its projects",
    store: "",
    copySql: "CREATE TABLE projects (id TEXT); INSERT INTO projects VALUES ('castle')",
    error: (store, copy) =>
      `database error: the data folder's database ${store} has zero bytes, while kept backups hold projects. ` +
      `The newest whole backup of it that holds projects is ${putBack(store, copy)} ` +
      `To start with no data instead, move the folder ${join(copy, "..")} elsewhere first.`,
  },
  {
    name: "another store in place of the one the backups were made from",
    store: { sql: "CREATE TABLE t (x)" },
    copySql:
      "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL); " +
      `INSERT INTO settings VALUES ('store.identity', '{"id":"ours","generation":3}'); ` +
      "CREATE TABLE projects (id TEXT, name TEXT); INSERT INTO projects VALUES ('castle', 'Castle')",
    error: (store, copy) =>
      `database error: the data folder's database ${store} is not the store your backups were made from: it holds ` +
      '0 projects and 0 memories, and lacks 1 project, "Castle" that the newest backup holds; 1 of your backups ' +
      "holds projects or memories it does not, and every backup is kept as it is until you choose. The newest " +
      `backup of yours is ${copy} (1 project and 0 memories): to put it back, ` +
      `close Quorvane, copy that file over ${store}, delete zelvador.db-wal and zelvador.db-shm beside it if they are ` +
      `there, then start Quorvane again. To keep ${store} as it is instead, move the folder ${join(copy, "..")} ` +
      "elsewhere first.",
  },
];

describe.skipIf(NO_BACKEND || MOCK || missing !== "").each(cases)("$name", (c) => {
  let s: Session;
  let copy = "";
  let store = "";
  beforeAll(async () => {
    s = await startSession({
      prepare: (env) => {
        const data = dataDir(env);
        mkdirSync(join(data, "backups"), { recursive: true });
        store = join(data, "zelvador.db");
        // The user's alone, as a store is.
        if (typeof c.store === "string") writeFileSync(store, c.store, { mode: 0o600 });
        else {
          sqlite(store, c.store.sql);
          chmodSync(store, 0o600);
        }
        copy = join(data, "backups", "zelvador-2025-05-30.db");
        sqlite(copy, c.copySql);
        writeFileSync(join(data, "backups", "zelvador-2025-05-31.db"), "not a database");
      },
    });
    await recordSaid(s.page);
    await s.page.reload();
  }, 60_000);
  afterAll(() => s?.stop());

  it("shows the start's error with the newest whole backup, and says it", async () => {
    const heading = s.page.getByRole("heading", { name: "Quorvane could not open its data" });
    await heading.waitFor({ timeout: 20_000 });
    expect(await s.page.locator(".start-failure-text").textContent()).toBe(c.error(store, copy));
    await expect.poll(() => saidSince(s.page), { timeout: 5_000 }).toContainEqual(`Quorvane could not open its data. ${c.error(store, copy)}`);
    expect(s.problems.filter((p) => !p.includes("Failed to load resource"))).toEqual([]);
  });

  it("answers a command with the same error", () => {
    const r = spawnSync(BIN, ["invoke", "list_recent_projects", "{}"], { env: sessionEnv(s), encoding: "utf8", timeout: 20_000 });
    expect(r.status).toBe(1);
    expect(JSON.parse(r.stdout)).toEqual({ kind: "database", message: c.error(store, copy) });
  });
});
