// What the page shows when Quorvane could not open its data: the start's
// error, which names the kept copy that puts the store back and how.
import { useEffect } from "react";
import { translate } from "../i18n";
import { announce } from "../lib/announce";
import { saidFromBackend } from "../lib/backendSaid";

/** The start's error in the page's language (the engine's own words stay as they are). */
export const startFailureText = (message: string): string => saidFromBackend(message);

export function StartFailure({ message }: { message: string }) {
  const text = startFailureText(message);
  const heading = translate("Quorvane could not open its data");
  useEffect(() => announce(`${heading}. ${text}`), [heading, text]);
  return (
    <main className="page start-failure">
      <div className="error-screen">
        <h1>{heading}</h1>
        <p className="start-failure-text">{text}</p>
      </div>
    </main>
  );
}
