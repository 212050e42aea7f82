import "./prompt.css";
import { startPromptPage } from "./prompt-page.js";

startPromptPage();
