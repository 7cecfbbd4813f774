// A test-only page that mounts the agent chat on its own, for the end-to-end
// run, until the workspace mounts it in a tab. The run puts it into the
// shell's page in place of the application; it creates a project in the
// folder named by `window.chatProjectRoot`, whose agent uses the offline
// demo provider.
import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import "../../src/styles/theme.css";
import "../../src/styles/app.css";
import { AgentChatView, type ChatProject } from "../../src/agent";
import { Icon, Logo } from "../../src/components";
import { api, errorText } from "../../src/lib";

const root: string = (window as unknown as { chatProjectRoot?: string }).chatProjectRoot ?? "";

async function setUp(): Promise<ChatProject> {
  // A new project's agent takes the default provider and model of the settings.
  const settings = await api.getSettings();
  await api.updateSettings({ ...settings, defaultProviderId: "demo", defaultModel: "demo-echo" });
  return api.createProject({ name: "Moon Pizza", rootPath: root, engine: "roblox_studio", target: "pc" });
}

function Page() {
  const [project, setProject] = useState<ChatProject | null>(null);
  const [error, setError] = useState("");
  const [opened, setOpened] = useState("");
  useEffect(() => {
    setUp().then(setProject, (e) => setError(errorText(e)));
  }, []);
  if (error) return <p role="alert">{error}</p>;
  if (!project) return null;
  return (
    <div className="page workspace" style={{ height: "100vh", display: "flex", flexDirection: "column" }}>
      <header className="topbar">
        <div className="row gap-sm">
          <Logo size={20} />
          <strong>{project.name}</strong>
          <span className="badge badge-engine">Roblox Studio</span>
          <span className="badge">PC</span>
        </div>
        <div className="row gap-sm">
          <span className="badge badge-accent">
            <Icon as="bot" size={13} /> Agent chat
          </span>
          {opened ? <span className="badge badge-success" data-testid="opened">Review: {opened}</span> : null}
        </div>
      </header>
      <div style={{ flex: 1, minHeight: 0 }}>
        <AgentChatView project={project} onOpenChangeset={(cs) => setOpened(cs.id)} />
      </div>
    </div>
  );
}

const mount = document.createElement("div");
document.body.replaceChildren(mount);
createRoot(mount).render(
  <StrictMode>
    <Page />
  </StrictMode>,
);
