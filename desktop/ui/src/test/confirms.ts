import { setInPageConfirm } from "../ipc/plugins";

// The page's confirmations answered by the test: each question is kept, and
// the answer is the one last set (no until told otherwise).
export function answerConfirms(): { asked: string[]; answer: (yes: boolean) => void } {
  const asked: string[] = [];
  let yes = false;
  setInPageConfirm(async (message) => {
    asked.push(message);
    return yes;
  });
  return { asked, answer: (next) => void (yes = next) };
}
