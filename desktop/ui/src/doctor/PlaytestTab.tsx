// The Playtest tab: the manual playtest in progress with its cases, the bugs
// it raised, past sessions, and Studio's Output captured while playing.
import { useCallback, useEffect, useState } from "react";
import { Badge, ErrorBanner } from "../components";
import { translate } from "../i18n";
import { api } from "../lib/api";
import { errorText } from "../lib/command";
import { timeAgo } from "../lib/format";
import type { Bug, CaseStatus, PlaytestSession, RuntimeCaptureStatus, RuntimeLogLine } from "../lib/records";
import type { LogLevel } from "../workspace/activity";
import { outputWindow, spaced } from "./logic";

const PAST_SESSIONS = 8;

const caseTone = (s: CaseStatus) => (s === "pass" ? "success" : s === "fail" ? "error" : "neutral");

export function PlaytestTab({
  projectId, captureSetting, log, openAgent,
}: {
  projectId: string;
  captureSetting: boolean;
  log: (level: LogLevel, message: string) => void;
  openAgent: (prompt: string) => void;
}) {
  const [sessions, setSessions] = useState<PlaytestSession[]>([]);
  const [bugs, setBugs] = useState<Bug[]>([]);
  const [status, setStatus] = useState<RuntimeCaptureStatus | null>(null);
  const [capturing, setCapturing] = useState(false);
  const [lines, setLines] = useState<RuntimeLogLine[] | null>(null);
  const [feature, setFeature] = useState("");
  const [error, setError] = useState<string | null>(null);

  const reload = useCallback(async () => {
    const fail = (e: unknown) => setError(errorText(e));
    await Promise.all([
      api.playtestSessions(projectId).then(setSessions, fail),
      api.bugs(projectId).then(setBugs, fail),
      api.runtimeCaptureStatus().then(
        async (s) => {
          setStatus(s);
          setCapturing(s.capturing);
          if (s.connected && captureSetting && !s.capturing) {
            try {
              setCapturing(await api.setRuntimeCapture(true));
            } catch (e) {
              fail(e);
            }
          }
        },
        fail,
      ),
    ]);
  }, [projectId, captureSetting]);
  useEffect(() => {
    void reload();
  }, [reload]);

  const act = async (call: () => Promise<unknown>, after?: (value: unknown) => void) => {
    setError(null);
    try {
      const value = await call();
      after?.(value);
      await reload();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const connected = !!status?.connected;
  const current = sessions.find((s) => s.result === "in_progress") ?? null;
  const past = sessions.filter((s) => s.result !== "in_progress").slice(0, PAST_SESSIONS);
  const state = status?.playState ?? translate("connected");
  const studioNote = connected
    ? capturing
      ? translate("Studio is {state}, and Output is being captured.", { state })
      : translate("Studio is {state}.", { state })
    : translate("Connect Roblox Studio to capture Output during a playtest.");

  const start = () => {
    const f = feature.trim();
    void act(() => api.playtestStart(projectId, [f], null), () => {
      setFeature("");
      log("info", translate("Playtest session started for {feature}.", { feature: f }));
    });
  };
  const toggleCapture = async () => {
    setError(null);
    try {
      const on = await api.setRuntimeCapture(!capturing);
      setCapturing(on);
      if (!on) setLines(null);
    } catch (e) {
      setError(errorText(e));
    }
  };
  const refreshLogs = async () => {
    setError(null);
    try {
      setLines(await api.runtimeLogs(projectId));
    } catch (e) {
      setError(errorText(e));
    }
  };
  const record = (sessionId: string, caseId: string, s: "pass" | "fail" | "blocked") => {
    const notes = s === "fail" ? window.prompt(translate("What happened instead?")) : null;
    void act(() => api.playtestRecord(sessionId, caseId, s, notes ?? null));
  };

  return (
    <div className="doctor-playtest">
      <ErrorBanner message={error} onDismiss={() => setError(null)} />
      <div className="row gap-sm">
        <input
          type="text" className="input" value={feature} placeholder={translate("Feature to test, e.g. Boss")}
          aria-label={translate("Feature to test, e.g. Boss")} onChange={(e) => setFeature(e.target.value)}
        />
        <button type="button" className="btn btn-primary" disabled={feature.trim() === ""} onClick={start}>
          {translate("Start playtest session")}
        </button>
        <button type="button" className="btn" disabled={!connected} onClick={() => void toggleCapture()}>
          {capturing ? translate("Stop capturing Output") : translate("Capture Studio Output")}
        </button>
        {capturing ? (
          <button type="button" className="btn" onClick={() => void refreshLogs()}>{translate("Refresh logs")}</button>
        ) : null}
      </div>
      <p className="muted">
        {translate("Quorvane cannot play the game for you. It prepares the plan and records what you saw.")} {studioNote}
      </p>

      {current ? (
        <section className="doctor-session">
          <h3>{current.features.join(", ")}</h3>
          <p className="muted small">
            {translate("{n} passed", { n: current.cases.filter((c) => c.status === "pass").length })}{" ·"}{" "}
            {translate("{n} failed", { n: current.cases.filter((c) => c.status === "fail").length })}{" ·"}{" "}
            {translate("{n} not run", { n: current.cases.filter((c) => c.status === "not_run").length })}
          </p>
          <ul className="doctor-cases">
            {current.cases.map((c) => (
              <li key={c.id} className="doctor-case">
                <div className="row gap-sm">
                  <strong>{c.title}</strong>
                  <Badge tone={caseTone(c.status)}>{spaced(c.status)}</Badge>
                </div>
                <ol>{c.steps.map((s, i) => <li key={i}>{s}</li>)}</ol>
                <p className="small">{translate("Expected: {text}", { text: c.expectedResult })}</p>
                {c.notes ? <p className="small">{translate("Seen: {text}", { text: c.notes })}</p> : null}
                <div className="row gap-sm">
                  <button type="button" className="btn" onClick={() => record(current.id, c.id, "pass")}>{translate("Pass")}</button>
                  <button type="button" className="btn" onClick={() => record(current.id, c.id, "fail")}>{translate("Fail")}</button>
                  <button type="button" className="btn" onClick={() => record(current.id, c.id, "blocked")}>{translate("Blocked")}</button>
                  {c.status === "fail" ? (
                    <button
                      type="button" className="btn"
                      onClick={() =>
                        void act(() => api.bugFromCase(projectId, current.id, c.id, [], []), (bug) =>
                          log("info", translate("Bug created: {title}", { title: (bug as Bug).title })),
                        )
                      }
                    >
                      {translate("Create bug")}
                    </button>
                  ) : null}
                </div>
              </li>
            ))}
          </ul>
          <button type="button" className="btn" onClick={() => void act(() => api.playtestFinish(current.id))}>
            {translate("Finish session")}
          </button>
        </section>
      ) : (
        <p className="muted">{translate("No session in progress.")}</p>
      )}

      {lines ? (
        <section className="doctor-output">
          <h3>{translate(lines.length === 1 ? "Studio Output ({n} line kept)" : "Studio Output ({n} lines kept)", { n: lines.length })}</h3>
          <ul className="doctor-log">
            {outputWindow(lines).map((l, i) => (
              <li key={i} className={l.level === "error" ? "log-error" : l.level === "warning" || l.level === "warn" ? "log-warning" : undefined}>
                {l.message}
              </li>
            ))}
          </ul>
        </section>
      ) : null}

      {bugs.length > 0 ? (
        <section>
          <h3>{translate("Bugs")}</h3>
          <ul className="doctor-bugs">
            {bugs.map((b) => (
              <li key={b.id} className="row gap-sm">
                <Badge tone={b.status === "fixed" ? "success" : "warning"}>{spaced(b.status)}</Badge>
                <span>{b.title}</span>
                <button
                  type="button" className="btn"
                  onClick={() =>
                    void act(() => api.bugDebugBrief(b.id), (brief) => {
                      openAgent((brief as { prompt: string }).prompt);
                      log("info", translate("Sent the bug to an agent with its evidence only."));
                    })
                  }
                >
                  {translate("Send to agent")}
                </button>
                <button type="button" className="btn" onClick={() => void act(() => api.bugSetStatus(b.id, b.status === "fixed" ? "reopened" : "fixed"))}>
                  {b.status === "fixed" ? translate("Reopen") : translate("Mark fixed")}
                </button>
              </li>
            ))}
          </ul>
        </section>
      ) : null}

      {past.length > 0 ? (
        <section>
          <h3>{translate("Past sessions")}</h3>
          <ul>
            {past.map((s) => (
              <li key={s.id} className="small">
                {s.features.join(", ")}{" — "}{spaced(s.result)}{" · "}
                <span className="muted">{timeAgo(s.startedAt)}</span>
              </li>
            ))}
          </ul>
        </section>
      ) : null}
    </div>
  );
}
