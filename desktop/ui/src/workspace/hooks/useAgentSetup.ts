// The project's agent, the providers, the settings and the AI tools the
// workspace shows and hands to its views; the last three load again when the
// settings change elsewhere.
import { useCallback, useEffect, useState, type RefObject } from "react";
import { translate } from "../../i18n";
import { api } from "../../lib/api";
import { errorText } from "../../lib/command";
import { backgroundLevel, type Log } from "../activity";
import type { Agent, AgentTool, AppSettings, ProviderEntry } from "../../lib/records";

export function useAgentSetup(projectId: string, settingsVersion: number, log: Log, live: RefObject<boolean>) {
  const [agent, setAgent] = useState<Agent | null>(null);
  const [providers, setProviders] = useState<ProviderEntry[]>([]);
  const [settings, setSettings] = useState<AppSettings | null>(null);
  const [tools, setTools] = useState<AgentTool[]>([]);
  // Why the tools could not be listed (this build may not have them): the backend's own words.
  const [toolsNote, setToolsNote] = useState<string | null>(null);

  useEffect(() => {
    api.getAgent(projectId).then((a) => live.current && setAgent(a), (e: unknown) => live.current && log(backgroundLevel(e), errorText(e)));
    // once per opening, as the workspace is keyed by project
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    api.listProviders().then((l) => live.current && setProviders(l), () => {});
    api.getSettings().then((s) => live.current && setSettings(s), () => {});
    api.listAgentTools().then(
      (t) => {
        if (!live.current) return;
        setTools(t ?? []);
        setToolsNote(null);
      },
      (e: unknown) => live.current && setToolsNote(errorText(e)),
    );
  }, [settingsVersion, live]);

  // The agent drawer's save.
  const saveAgent = useCallback(async (a: Agent) => {
    try {
      const saved = await api.updateAgent(projectId, {
        name: a.name, providerId: a.providerId, model: a.model, instructions: a.instructions, permissions: a.permissions,
      });
      setAgent(saved ?? a);
      log("info", translate("Agent updated: {name} · {model}", { name: a.name, model: a.model }));
      return saved;
    } catch (e) {
      log("error", errorText(e));
      return null;
    }
  }, [projectId, log]);

  return { agent, setAgent, providers, setProviders, settings, setSettings, tools, toolsNote, saveAgent };
}
