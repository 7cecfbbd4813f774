// A test page that shows the Review view of one project (?project=ID) with
// its log lines, talking to the real backend of the page's origin.
import { useState } from "react";
import { createRoot } from "react-dom/client";
import "../../src/i18n";
import "../../src/styles/theme.css";
import "../../src/styles/app.css";
import { ReviewView } from "../../src/review";

const project = { id: new URLSearchParams(location.search).get("project") ?? "" };

function Page() {
  const [log, setLog] = useState<string[]>([]);
  return (
    <div className="page">
      <ReviewView project={project} onLog={(level, message) => setLog((l) => [...l, `${level}: ${message}`])} />
      <ol aria-label="Activity log">
        {log.map((line, i) => (
          <li key={i}>{line}</li>
        ))}
      </ol>
    </div>
  );
}

createRoot(document.getElementById("root")!).render(<Page />);
