// Every test file's start: a page waited for by `findBy…` and `waitFor` gets
// as long as a busy machine takes to draw it, not Testing Library's second.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 10_000 });
